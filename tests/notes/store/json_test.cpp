/*
 * Checks the JSON importer and exporter against databases written into a scratch directory. An
 * import builds or replaces a database from JSON text, an export turns it back into JSON, and the
 * tests compare the two. The cases cover a full round trip, how text with line breaks is stored,
 * attachments read from files, the error text and all-or-nothing outcome of refused imports, time
 * formatting, and listing of views. Each test imports before it exports or lists views, since
 * those read the database the import wrote.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace nj = notes::store::json;

class JsonTest : public ::testing::Test {
  protected:
    // Naming the scratch directory after the running test gives each test a directory of its own,
    // so one test's databases do not meet another's.
    JsonTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // Returns whether the import succeeded and throws the summary away. When the caller passes no
    // error pointer, the message goes into a local string, so the importer always has somewhere to
    // write it.
    bool Import(const std::string& text, std::string* error = nullptr) {
        nj::ImportSummary summary;
        std::string ignored;
        // The scratch directory is the root the importer works in. Databases named in the JSON and
        // files named by an attachment's file field are found there, as the attachment and
        // bad-file tests show.
        return nj::ImportDatabase(text, scratch_.path(), &summary,
                                  error != nullptr ? error : &ignored);
    }
    nj::Json Export(const std::string& db) {
        nj::Json out;
        std::string error;
        // EXPECT_TRUE rather than ASSERT lets this helper return a value. On failure the test is
        // marked failed and whatever ExportDatabase left in out is returned, so the checks that
        // follow fail as well.
        EXPECT_TRUE(nj::ExportDatabase(db, &out, &error)) << error;
        return out;
    }

    zodo::test::ScratchDir scratch_;
};

// One database that uses every item type. The first document has two items both named body, and
// only the second of them carries the sign flag. The second document has no UNID of its own and
// names the first as its parent. A view selects form Metadata and sorts on Key, and one profile is
// keyed by both name and user.
constexpr const char* kFull = R"({
  "database": "zodo.nsf", "title": "Config", "template": "ZodoTemplate",
  "views": [{"name": "Metadata", "selection": {"forms": ["Metadata"]},
             "columns": [{"item": "Key", "sort": "ascending"}, {"item": "MetaList"}]}],
  "documents": [
    {"unid": "0000000000000000000000000000A001", "flags": ["canonical"],
     "items": [{"name": "Form", "type": "text", "value": "Metadata"},
               {"name": "Key", "type": "text", "value": "TextOnly"},
               {"name": "MetaList", "type": "textlist", "value": ["ümlaut", "", "b"]},
               {"name": "body", "type": "raw", "typeword": 25, "base64": "AAECAw=="},
               {"name": "body", "type": "raw", "typeword": 25, "base64": "BAU=", "flags": ["sign"]},
               {"name": "N", "type": "numberlist", "value": [1, -2.5]},
               {"name": "T", "type": "timelist", "value": ["2026-02-28T23:59:59.99Z", "1999-12-31T00:00:00.00Z"]},
               {"name": "$FILE", "type": "attachment", "filename": "a.txt", "base64": "aGVsbG8="}]},
    {"parent": "0000000000000000000000000000A001",
     "items": [{"name": "Form", "type": "text", "value": "SubSig"},
               {"name": "When", "type": "time", "value": "2026-12-12T15:48:54.12Z"},
               {"name": "SortNumber", "type": "number", "value": 3}]}],
  "profiles": [{"name": "CalendarProfile", "user": "Ann Lee",
                "items": [{"name": "EnableSignature", "type": "text", "value": "1", "flags": []}]}]
})";

TEST_F(JsonTest, ExportOfAnImportGivesTheSameDatabaseBack) {
    ASSERT_TRUE(Import(kFull));
    nj::Json first = Export("zodo.nsf");
    ASSERT_EQ(first["documents"].size(), 2u);
    // Eight items shows that the two body items are kept apart, in the order given, rather than
    // merged into one.
    EXPECT_EQ(first["documents"][0]["items"].size(), 8u);
    // The non-ASCII first entry of MetaList comes back unchanged.
    EXPECT_EQ(first["documents"][0]["items"][2]["value"][0], "ümlaut");
    EXPECT_EQ(first["documents"][1]["parent"], "0000000000000000000000000000A001");
    // Index 4 is the second body item, the only item that was given a flag.
    EXPECT_EQ(first["documents"][0]["items"][4]["flags"], nj::Json::array({"sign"}));
    EXPECT_EQ(first["profiles"][0]["user"], "Ann Lee");
    EXPECT_EQ(first["title"], "Config");

    // The export, imported into another database and exported again.
    first["database"] = "copy.nsf";
    // Re-importing the export under a new name checks that export output is valid import input.
    // The equality of first and second then shows that nothing is lost or reordered on the second
    // pass.
    ASSERT_TRUE(Import(first.dump()));
    nj::Json second = Export("copy.nsf");
    EXPECT_EQ(first, second);

    // Importing the same UNIDs again replaces, never duplicates.
    ASSERT_TRUE(Import(first.dump()));
    // Two documents, not four, shows that both documents, the response included, were matched by
    // UNID and replaced.
    EXPECT_EQ(Export("copy.nsf")["documents"].size(), 2u);
}

TEST_F(JsonTest, LineBreaksAreStoredAsThePlatformKeepsThem) {
    ASSERT_TRUE(Import(R"({"database": "lines.nsf", "documents": [{"items": [
        {"name": "Command", "type": "text", "value": "first\nsecond ü"},
        {"name": "Lines", "type": "textlist", "value": ["a\nb", "c"]}]}]})"));
    notes::DatabaseGuard db;
    // The database is also opened directly, so the bytes stored for the text can be inspected
    // below.
    ASSERT_EQ(notes::NSFDbOpen("lines.nsf", db.out()), notes::NOERROR);
    nj::Json exported = Export("lines.nsf");
    const nj::Json& items = exported["documents"][0]["items"];
    EXPECT_EQ(items[0]["value"], "first\nsecond ü");
    EXPECT_EQ(items[1]["value"], nj::Json::array({"a\nb", "c"}));

    notes::NoteGuard note;
    notes::NOTEID id = 0;
    // The stored bytes: a NUL where the line broke.
    for (notes::NOTEID candidate = 1; candidate < 64 && !note; ++candidate) {
        if (notes::NSFNoteOpen(db.get(), candidate, 0, note.out()) == notes::NOERROR &&
            notes::NSFItemIsPresent(note.get(), "Command", 7)) {
            id = candidate;
        } else {
            note.reset();
        }
    }
    ASSERT_NE(id, 0u);
    // The buffer is zero-filled before the read. ASSERT_GE makes sure at least six characters came
    // back before six are compared.
    char text[64] = {};
    const notes::WORD n = notes::NSFItemGetText(note.get(), "Command", text, sizeof text);
    ASSERT_GE(n, 6);
    // Together with the export check above, this shows the newline becomes a NUL when stored and
    // turns back into a newline on export.
    EXPECT_EQ(std::string(text, 6), std::string("first\0", 6));
}

TEST_F(JsonTest, AttachmentsFromFiles) {
    // Writes eight bytes with a NUL inside them. Passing the length to std::string keeps the NUL,
    // where a plain literal would end at it.
    std::ofstream(scratch_.path() / "logo.png", std::ios::binary) << std::string("PNG\0data", 8);
    ASSERT_TRUE(Import(R"({"database": "a.nsf", "documents": [{"items": [
        {"name": "$FILE", "type": "attachment", "file": "logo.png"}]}]})"));
    const nj::Json item = Export("a.nsf")["documents"][0]["items"][0];
    EXPECT_EQ(item["type"], "attachment");
    // The item keeps logo.png as its filename. The expected base64 is that of the eight bytes
    // written, NUL included.
    EXPECT_EQ(item["filename"], "logo.png");
    EXPECT_EQ(item["base64"], "UE5HAGRhdGE=");
}

TEST_F(JsonTest, BadFilesAreRefusedNamingThePlaceAndWriteNothing) {
    // Each case pairs a bad input with text its error must contain. This pins down how the
    // importer names the place of a fault: documents by index, by key or by UNID, items by quoted
    // name, and list elements by index.
    struct Case {
        const char* json;
        const char* place;
    };
    const Case cases[] = {
        {R"({"database": "x.nsf", "documents": [)", "not valid JSON"},
        {R"([1, 2])", "file: must be an object"},
        {R"({"documents": []})", "database:"},
        {R"({"database": "../x.nsf"})", "database: Path is outside the data directory"},
        {R"({"database": "x.nsf", "colour": 1})", "colour: unknown field"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "A", "type": "colour"}]}]})",
         "documents[0], item \"A\".type: unknown item type \"colour\""},
        {R"({"database": "x.nsf", "documents": [{}, {"items": [{"name": "A", "type": "text", "value": 5}]}]})",
         "documents[1], item \"A\".value: must be a string"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "A", "type": "textlist", "value": ["a", 1]}]}]})",
         "documents[0], item \"A\".value[1]: must be a string"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "T", "type": "time", "value": "2026-02-30T00:00:00.00Z"}]}]})",
         "documents[0], item \"T\".value: must be a time"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "", "type": "text", "value": ""}]}]})",
         "documents[0].items[0].name"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "R", "type": "raw", "typeword": 1, "base64": "@@"}]}]})",
         "documents[0], item \"R\".base64"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "F", "type": "attachment", "file": "missing.png"}]}]})",
         "documents[0], item \"F\".file: can't read"},
        {R"({"database": "x.nsf", "documents": [{"unid": "xyz"}]})", "document \"xyz\".unid"},
        // A document and an item named by the key and name the file gives them.
        {R"({"database": "x.nsf", "documents": [{}, {"key": "config/default", "items": [{"name": "SortNumber", "type": "number", "value": "100"}]}]})",
         "document \"config/default\", item \"SortNumber\".value: must be a finite number"},
        {R"({"database": "x.nsf", "documents": [{"parent": "000000000000000000000000000000FF"}]})",
         "documents[0].parent: no document with UNID"},
        {R"({"database": "x.nsf", "views": [{"name": "V", "selection": {"forms": ["a"]}, "columns": [{"item": "K", "sort": "up"}]}]})",
         "view \"V\".columns[0].sort"},
        {R"({"database": "x.nsf", "documents": [{"items": [{"name": "A", "type": "text", "value": "a", "flags": ["shiny"]}]}]})",
         "documents[0], item \"A\".flags[0]: unknown flag"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Import(c.json, &error)) << c.json;
        EXPECT_NE(error.find(c.place), std::string::npos)
            << "error: " << error << "\nwanted: " << c.place;
        // No case may leave x.nsf behind, not even those whose earlier documents are valid, such
        // as the ones that fail at documents[1].
        EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "x.nsf")) << c.json;
    }
}

TEST_F(JsonTest, TimesMayLeaveOutHundredths) {
    ASSERT_TRUE(Import(R"({"database": "t.nsf", "documents": [{"items": [
        {"name": "T", "type": "time", "value": "2026-12-12T10:00:00Z"},
        {"name": "L", "type": "timelist", "value": ["2026-12-12T10:00:00Z", "2026-12-12T10:00:01.50Z"]}]}]})"));
    // dump() without an indent writes no spaces, so the strings searched for use that compact
    // form.
    const std::string out = Export("t.nsf").dump();
    EXPECT_NE(out.find(R"("value":"2026-12-12T10:00:00.00Z")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"(["2026-12-12T10:00:00.00Z","2026-12-12T10:00:01.50Z"])"),
              std::string::npos)
        << out;
}

TEST_F(JsonTest, AFailedImportLeavesAnExistingDatabaseAsItWas) {
    ASSERT_TRUE(Import(kFull));
    const nj::Json before = Export("zodo.nsf");
    std::string error;
    // This import would change the title, add a view and add a document before it reaches the bad
    // parent.
    EXPECT_FALSE(Import(R"({"database": "zodo.nsf", "title": "Changed",
        "views": [{"name": "New", "selection": {"all": true}}],
        "documents": [{"items": [{"name": "Form", "type": "text", "value": "Metadata"}]},
                      {"parent": "000000000000000000000000000000FF"}]})",
                        &error));
    // The unchanged export shows that none of those changes is applied once any part of the import
    // fails.
    EXPECT_EQ(Export("zodo.nsf"), before);
}

TEST_F(JsonTest, ViewsListTheirKeys) {
    ASSERT_TRUE(Import(kFull));
    nj::Json views;
    std::string error;
    ASSERT_TRUE(nj::ListViews("zodo.nsf", &views, &error)) << error;
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["name"], "Metadata");
    EXPECT_EQ(views[0]["key"]["item"], "Key");
    EXPECT_EQ(views[0]["order"], "ascending");
    // Entries is 1 because only the first document has form Metadata; the response's form is
    // SubSig. The key item and the order come from the view's sorted Key column.
    EXPECT_EQ(views[0]["entries"], 1);
    EXPECT_FALSE(nj::ListViews("missing.nsf", &views, &error));
    EXPECT_NE(error.find("File does not exist"), std::string::npos);
}

}  // namespace
