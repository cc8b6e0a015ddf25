// The "mime" item kind of `zodo db`: MIME items written by hand (signature
// bodies as HTML or text, whole messages) and exported readably, round
// trips through import and export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace {

using zodo::test::ReadFile;

namespace fs = std::filesystem;
using namespace notes;
using store::json::Json;

// Fixture for the "mime" kind tests; scratch_ is constructed from the running test's name, Import
// hands its path to ImportDatabase, while Export and Parts name the database alone.
class MimeKind : public ::testing::Test {
  protected:
    MimeKind() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // Wraps `items` as the only document of a one-database import file, {"database": db,
    // "documents": [{"items": items}]}, and imports its serialised text; the result and `error`
    // come straight from ImportDatabase, and the import summary is dropped.
    bool Import(const Json& items, const char* db, std::string* error) {
        Json file;
        file["database"] = db;
        file["documents"] = Json::array({Json{{"items", items}}});
        store::json::ImportSummary summary;
        return store::json::ImportDatabase(file.dump(), scratch_.path(), &summary, error);
    }
    // Exports `db` and returns the items of its first document only; a failed export is a
    // non-fatal expectation, so the caller goes on with whatever `out` then holds.
    Json Export(const char* db) {
        Json out;
        std::string error;
        EXPECT_TRUE(store::json::ExportDatabase(db, &out, &error)) << error;
        return out["documents"][0]["items"];
    }
    // The MIME parts stored under `name` in the only document of `db`.
    std::vector<mime::Part> Parts(const char* db, const char* name) {
        DatabaseGuard handle;
        EXPECT_EQ(NSFDbOpen(db, handle.out()), NOERROR);
        NoteGuard note;
        // Note ID 1 is opened as the document that Import wrote.
        EXPECT_EQ(NSFNoteOpen(handle.get(), 1, 0, note.out()), NOERROR);
        std::vector<mime::Part> parts;
        BLOCKID item;
        BLOCKID value;
        DWORD length = 0;
        WORD type = 0;
        // The walk starts at the first item named `name` and takes following items of that name in
        // order, stopping at the first one that isn't a MIME part or when no more are found, so a
        // later item of another type ends the run.
        STATUS s = NSFItemInfo(note.get(), name, 0, &item, &type, &value, &length);
        while (s == NOERROR && type == TYPE_MIME_PART) {
            // The value's bytes are read from the locked block, `length` of them as the lookup
            // reported, and decoded into one Part.
            LockedBlock locked(value);
            mime::Part part;
            EXPECT_EQ(
                mime::DecodePartItem(
                    std::string_view(reinterpret_cast<const char*>(locked.bytes()), length), part),
                NOERROR);
            parts.push_back(part);
            // NSFItemInfoNext writes the found item into `item`, so the current one is copied
            // first and the search continues after it.
            const BLOCKID previous = item;
            s = NSFItemInfoNext(note.get(), previous, name, 0, &item, &type, &value, &length);
        }
        return parts;
    }

    zodo::test::ScratchDir scratch_;
};

// One item per stored form: the short form (contenttype plus body) for HTML and for text, a whole
// multipart message, and then a text item that shares the message's name.
TEST_F(MimeKind, SignatureBodiesWrittenByHand) {
    const Json items = Json::parse(R"([
      {"name": "ErizaVavMimeCopy", "type": "mime", "contenttype": "text/html",
       "body": "<p>Kind regards,<br>Ann</p>\n"},
      {"name": "ErizaVavMimePlain", "type": "mime", "contenttype": "text/plain; charset=UTF-8",
       "body": "Gr\u00fc\u00dfe\nAnn\n"},
      {"name": "ErizaVavMime", "type": "mime", "message":
       "Content-Type: multipart/related; boundary=\"r\"\n\n--r\nContent-Type: text/html; charset=UTF-8\n\n<p><img src=\"cid:logo\"></p>\n--r\nContent-Type: image/gif\nContent-ID: <logo>\nContent-Transfer-Encoding: base64\n\nR0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\n--r--\n"},
      {"name": "ErizaVavMime", "type": "text", "value": "a text item after the run"}
    ])");
    std::string error;
    ASSERT_TRUE(Import(items, "sig.nsf", &error)) << error;

    std::vector<mime::Part> html = Parts("sig.nsf", "ErizaVavMimeCopy");
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0].type, MIME_PART_BODY);
    // The short form becomes one body part: the HTML type gains charset=UTF-8, the all-ASCII body
    // is labelled 7bit, and its LF line ends are stored as CR LF.
    EXPECT_EQ(html[0].headers,
              "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
    EXPECT_EQ(html[0].content, "<p>Kind regards,<br>Ann</p>\r\n");
    std::vector<mime::Part> plain = Parts("sig.nsf", "ErizaVavMimePlain");
    ASSERT_EQ(plain.size(), 1u);
    // With non-ASCII characters in the body the label is 8bit instead of 7bit.
    EXPECT_EQ(plain[0].headers,
              "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n");
    // The JSON escapes arrive as UTF-8 bytes; the literal is split because a hex escape takes
    // every hex digit after it, and "\x9Fe" would be read as one escape.
    EXPECT_EQ(plain[0].content,
              "Gr\xC3\xBC\xC3\x9F"
              "e\r\nAnn\r\n");
    std::vector<mime::Part> related = Parts("sig.nsf", "ErizaVavMime");
    ASSERT_EQ(related.size(), 4u);  // the text item of that name is not a part
    // Prolog, HTML body, GIF body, epilog: index 2 is the picture, whose header lines are kept as
    // written apart from their CR LF ends.
    EXPECT_EQ(related[0].type, MIME_PART_PROLOG);
    EXPECT_EQ(related[0].headers, "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n");
    EXPECT_EQ(related[2].headers,
              "Content-Type: image/gif\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: "
              "base64\r\n\r\n");
    EXPECT_EQ(related[3].type, MIME_PART_EPILOG);

    // Exported readably: the short form where it fits, the message otherwise.
    const Json out = Export("sig.nsf");
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["type"], "mime");
    // The content type comes back as stored, charset included, so it differs from items[0]; the
    // body matches the input, CR LF turned back into LF.
    EXPECT_EQ(out[0]["contenttype"], "text/html; charset=UTF-8");
    EXPECT_EQ(out[0]["body"], items[0]["body"]);
    EXPECT_EQ(out[1]["body"], items[1]["body"]);
    EXPECT_EQ(out[2]["type"], "mime");
    // The multipart message comes back as the same LF text it was given, with no flags field.
    EXPECT_EQ(out[2]["message"], items[2]["message"]);
    EXPECT_FALSE(out[2].contains("flags"));
    EXPECT_EQ(out[3]["type"], "text");

    // And back again to the same items.
    ASSERT_TRUE(Import(out, "again.nsf", &error)) << error;
    // Import then export is a fixed point from the first export on: the second export equals the
    // first, not the hand-written items.
    EXPECT_EQ(Export("again.nsf"), out);
}

// Lets nlohmann::json's dump, which throws on invalid UTF-8 with its default error handler, decide
// whether `s` is valid UTF-8.
bool ValidUtf8(const std::string& s) {
    try {
        (void)Json(s).dump();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Feeds each corpus mail through the message form of the mime kind and expects the same text back.
TEST_F(MimeKind, CorpusMessagesRoundTrip) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(ZODO_SOURCE_DIR) / "tests/data/mail")) {
        files.push_back(e.path());
    }
    // Sorted so each database name c0, c1 and so on goes with the same file on every run.
    std::sort(files.begin(), files.end());
    int checked = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = mime::NormaliseLineEndings(ReadFile(file));
        if (!ValidUtf8(text)) {
            continue;  // JSON holds UTF-8 only; such messages export as "raw"
        }
        // Each CR LF loses its CR, giving LF line ends as in a hand-written message; the search
        // restarts from the front after each erase.
        std::string readable = text;
        for (std::size_t at; (at = readable.find("\r\n")) != std::string::npos;) {
            readable.erase(at, 1);
        }
        // Numbered by messages checked, so skipped files leave no gap in the names.
        const std::string db = "c" + std::to_string(checked) + ".nsf";
        std::string error;
        ASSERT_TRUE(
            Import(Json::array({Json{{"name", "body"}, {"type", "mime"}, {"message", readable}}}),
                   db.c_str(), &error))
            << error;
        const Json out = Export(db.c_str());
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]["type"], "mime");
        // value() yields an empty string when the export has no message field, so another form
        // fails the comparison instead of throwing.
        EXPECT_EQ(out[0].value("message", std::string()), readable);
        ++checked;
    }
    // At least 30 messages must pass the UTF-8 filter, so an empty or mostly skipped corpus fails
    // the test.
    EXPECT_GE(checked, 30);
}

// Each malformed item must fail the import with an error holding the given fragment: no form, both
// forms, a non-text type in the short form, a declared non-UTF-8 charset with a non-ASCII body,
// and a body without contenttype.
TEST_F(MimeKind, RefusesWhatItCannotStore) {
    struct Case {
        const char* item;
        const char* error;
    };
    const std::string big = std::string(70000, 'a');
    const std::vector<Case> cases = {
        {R"({"name": "S", "type": "mime"})", "give either"},
        {R"({"name": "S", "type": "mime", "message": "x", "body": "y"})", "give either"},
        {R"({"name": "S", "type": "mime", "contenttype": "image/gif", "body": "GIF"})",
         "the short form holds text"},
        {R"({"name": "S", "type": "mime", "contenttype": "text/html; charset=iso-8859-1", "body": "\u00e9"})",
         "the body is UTF-8"},
        {R"({"name": "S", "type": "mime", "body": "no type"})", "contenttype and body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        std::string error;
        EXPECT_FALSE(Import(Json::array({Json::parse(c.item)}), "bad.nsf", &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    std::string error;
    // Through the message form, content of 70000 bytes is refused for its size.
    EXPECT_FALSE(Import(
        Json::array({Json{
            {"name", "S"}, {"type", "mime"}, {"message", "Content-Type: text/plain\n\n" + big}}}),
        "bad.nsf", &error));
    EXPECT_NE(error.find("larger than one item holds"), std::string::npos) << error;
}

}  // namespace
