// The functions that reach past the note: look-ups in the store's views,
// the directory's names list, notes.ini; and the note's own facts, against
// notes of a scratch data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "notes/formula/formula.h"
#include "notes/formula/note_field_source.h"
#include "notes/formula/time_value.h"
#include "notes/names/directory.h"
#include "platform/formula.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace nf = notes::formula;
using namespace notes;

namespace {

constexpr const char* kServer = "CN=Mail1/O=Acme";

class PlatformFunctions : public ::testing::Test {
  protected:
    // The scratch directory is named after the running test, so each test gets its own. Members
    // are built in declaration order, so scratch_ exists before db_ and note_ and is destroyed
    // after both are closed.
    PlatformFunctions()
        : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        // ServerName is set before any formula runs. @UserName reads it, and @DbLookup compares a
        // server argument against it to decide whether the server is this one.
        ASSERT_EQ(OSSetEnvironmentVariable("ServerName", kServer), NOERROR);
        ASSERT_EQ(NSFDbCreate("lookup.nsf", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("lookup.nsf", db_.out()), NOERROR);
        // The People view selects Form = "Person" and sorts by Name. Its columns 1 to 3 are Name,
        // Phone and Rank, which is why column number 2 means Phone and 3 means Rank in the look-up
        // cases.
        View("People", R"({"selection": {"forms": ["Person"]},
                           "columns": [{"item": "Name", "sort": "ascending"},
                                       {"item": "Phone"}, {"item": "Rank"}]})");
        // The persons are inserted out of order, and the view sorts them Ann, Bob, Cy, Cy. So
        // @DbColumn on column 3 gives 3 : 1 : 7 : 8. The two Cy notes let one key match several
        // documents.
        Person("Bob", "555-2", 1);
        Person("Ann", "555-1", 3);
        Person("Cy", "1", 7);
        Person("Cy", "2", 8);
        // note_ is a Memo, so the People view leaves it out. It is the note formulas run against
        // by default, and its database is lookup.nsf, which a database argument of "" stands for.
        ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
        NSFItemSetText(note_.get(), "Form", "Memo", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note_.get(), 0), NOERROR);
    }
    void TearDown() override { names::CloseDirectory(); }

    // A view here is a VIEW-class note: $TITLE is the name look-ups use, and $ViewDesign is JSON
    // giving the selection and the columns. A failed ASSERT inside this void helper returns only
    // from the helper, not from the test.
    void View(const char* title, const char* design) {
        NoteGuard view;
        ASSERT_EQ(NSFNoteCreate(db_.get(), view.out()), NOERROR);
        NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
        NSFItemSetText(view.get(), "$TITLE", title, MAXWORD);
        NSFItemSetText(view.get(), "$ViewDesign", design, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    }

    // Rank is stored as a number and Phone as text. That is why look-ups on column 3 describe as
    // "number" and those on Phone as "text list".
    void Person(const char* name, const char* phone, double rank) {
        NoteGuard note;
        ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        NSFItemSetText(note.get(), "Form", "Person", MAXWORD);
        NSFItemSetText(note.get(), "Name", name, MAXWORD);
        NSFItemSetText(note.get(), "Phone", phone, MAXWORD);
        NSFItemSetNumber(note.get(), "Rank", &rank);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }

    // The result as nf::Describe shows it, or the fault's message.
    std::string Run(const std::string& formula, NOTEHANDLE note) {
        // A formula that fails to compile comes back as text rather than aborting. The case then
        // fails as a mismatch that shows the compile message.
        nf::CompileError error;
        auto f = nf::Formula::Compile(formula, &error);
        if (!f) {
            return "compile error: " + error.message;
        }
        nf::NoteFieldSource source(note);
        nf::Environment env;
        // The environment's user name matches the notes.ini ServerName set in SetUp, so both paths
        // report the same name.
        env.user_name = kServer;
        const nf::Outcome out = f->Evaluate(source, env);
        // Faults get the "fault: " prefix, while error values pass through Describe (as "error:
        // ..."). This keeps the two kinds of failure apart in the expected strings.
        return out.fault ? "fault: " + out.message : nf::Describe(out.value);
    }
    std::string Run(const std::string& formula) { return Run(formula, note_.get()); }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
    NoteGuard note_;
};

// Each case pairs a formula with the exact string Run should return. The loops stream the formula
// into the failure message so a mismatch names its case.
struct PlatformCase {
    const char* formula;
    const char* expected;
};

TEST_F(PlatformFunctions, LookupsInViews) {
    // Keys are tried one at a time and their results joined in key order. "Bob":"Ann" on Rank
    // gives 1 : 3, and "Nobody":"Bob" gives only Bob's 1 rather than an error. The look-up fails
    // only when no key matches at all.
    const PlatformCase cases[] = {
        // By field name, by column number; keys without regard to case.
        {R"(@DbLookup("":"NoCache"; "":"lookup.nsf"; "People"; "ann"; "Phone"))",
         R"(text list: "555-1")"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Ann"; 2))", R"(text list: "555-1")"},
        {R"(@DbLookup("Notes":""; "":"lookup.nsf"; "People"; "Ann"; 3))", "number: 3"},
        // Every matching document, in view order; several keys.
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Cy"; "Phone"))", R"(text list: "1" : "2")"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Bob":"Ann"; "Rank"))", "number list: 1 : 3"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Nobody":"Bob"; 3))", "number: 1"},
        // A field the documents lack.
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Ann"; "Missing"))", R"(text list: "")"},
        // This server by its name, the note's own database by "".
        {R"(@DbLookup(""; "Mail1/Acme":"lookup.nsf"; "People"; "Bob"; 2))",
         R"(text list: "555-2")"},
        {R"(@DbLookup(""; "CN=mail1/O=acme":"lookup.nsf"; "People"; "Bob"; 2))",
         R"(text list: "555-2")"},
        {R"(@DbLookup(""; ""; "People"; "Bob"; 2))", R"(text list: "555-2")"},
        {R"(@DbLookup(""; "":""; "People"; "Bob"; 2))", R"(text list: "555-2")"},
        {R"(@DbColumn(""; "":"lookup.nsf"; "People"; 1))",
         R"(text list: "Ann" : "Bob" : "Cy" : "Cy")"},
        {R"(@DbColumn(""; "":"lookup.nsf"; "People"; 3))", "number list: 3 : 1 : 7 : 8"},
        // Failures are error values with the platform's text.
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Nobody"; 2))",
         "error: @DbLookup: Entry not found in index"},
        {R"(@IsError(@DbLookup(""; "":"lookup.nsf"; "People"; "Nobody"; 2)))", "number: 1"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Nobody"; 2; [FailSilent]))",
         R"(text list: "")"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "Nope"; "Ann"; 2))",
         "error: @DbLookup: Entry not found in index"},
        {R"(@DbColumn(""; "":"none.nsf"; "People"; 1))", "error: @DbColumn: File does not exist"},
        {R"(@DbColumn(""; "":"../lookup.nsf"; "People"; 1))",
         "error: @DbColumn: Path is outside the data directory"},
        {R"(@DbLookup(""; "Other/Acme":"lookup.nsf"; "People"; "Ann"; 2))",
         "error: @DbLookup: Unable to find path to server Other/Acme"},
        {R"(@DbLookup(""; "85255E01:001234F1"; "People"; "Ann"; 2))",
         "error: @DbLookup: replica IDs are not supported; give server : database"},
        {R"(@DbLookup("ODBC":""; "":"lookup.nsf"; "People"; "Ann"; 2))",
         "error: @DbLookup: class ODBC is not supported"},
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; "Ann"; 0))",
         "error: @DbLookup: column numbers start at 1"},
        // Wrong types are faults.
        {R"(@DbLookup(""; "":"lookup.nsf"; "People"; 1; 2))",
         "fault: @DbLookup: argument 4 must be text, not number"},
        {R"(@DbColumn(""; "":"lookup.nsf"; "People"; "1"))",
         "fault: @DbColumn: argument 4 must be a number, not text"},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(Run(c.formula), c.expected) << c.formula;
    }
}

TEST_F(PlatformFunctions, TheNoteItself) {
    // The parent must be saved first so NSFNoteGetInfo yields the UNID that NSFNoteMakeResponse
    // links the reply to.
    NoteGuard parent;
    ASSERT_EQ(NSFNoteCreate(db_.get(), parent.out()), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(parent.get(), 0), NOERROR);
    NOTE_INFO parent_info;
    ASSERT_EQ(NSFNoteGetInfo(parent.get(), &parent_info), NOERROR);
    NoteGuard reply;
    ASSERT_EQ(NSFNoteCreate(db_.get(), reply.out()), NOERROR);
    ASSERT_EQ(NSFNoteMakeResponse(reply.get(), &parent_info.Unid), NOERROR);
    // Each append adds a separate $FILE item: the name is 5 bytes ("$FILE") and each value is 5
    // bytes ("a.txt", "b.png"). Two items give @Attachments 2 on the reply and 0 on the parent,
    // which has none.
    for (const char* name : {"a.txt", "b.png"}) {
        ASSERT_EQ(NSFItemAppend(reply.get(), 0, "$FILE", 5, TYPE_TEXT, name, 5), NOERROR);
    }
    ASSERT_EQ(NSFNoteUpdate(reply.get(), 0), NOERROR);

    EXPECT_EQ(Run("@IsResponseDoc", parent.get()), "number: 0");
    EXPECT_EQ(Run("@IsResponseDoc", reply.get()), "number: 1");
    EXPECT_EQ(Run("@Attachments", parent.get()), "number: 0");
    EXPECT_EQ(Run("@Attachments", reply.get()), "number: 2");

    // The info is read after the update, so the stored times are compared. The expected text goes
    // through the same FromTimedate and FormatTime as the result, so the check does not depend on
    // the clock.
    NOTE_INFO info;
    ASSERT_EQ(NSFNoteGetInfo(reply.get(), &info), NOERROR);
    EXPECT_EQ(Run("@Created", reply.get()),
              "time: " + nf::FormatTime(nf::FromTimedate(info.Created)));
    EXPECT_EQ(Run("@Modified", reply.get()),
              "time: " + nf::FormatTime(nf::FromTimedate(info.Modified)));
    EXPECT_EQ(Run("@Modified >= @Created", reply.get()), "number: 1");
}

TEST_F(PlatformFunctions, UserNameAndNamesList) {
    {
        DatabaseGuard directory;
        ASSERT_EQ(NSFDbCreate(names::kDirectoryPath, DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen(names::kDirectoryPath, directory.out()), NOERROR);
        ASSERT_EQ(names::CreateDirectoryViews(directory.get()), NOERROR);
        auto group = [&](const char* name, const std::vector<std::string>& members) {
            NoteGuard note;
            ASSERT_EQ(NSFNoteCreate(directory.get(), note.out()), NOERROR);
            NSFItemSetText(note.get(), "Form", "Group", MAXWORD);
            NSFItemSetText(note.get(), "ListName", name, MAXWORD);
            // The first two bytes of the built value are skipped because they hold the value's
            // type, which NSFItemAppend takes separately as TYPE_TEXT_LIST.
            const RawValue list = MakeTextListValue(members);
            ASSERT_EQ(NSFItemAppend(note.get(), ITEM_SUMMARY, "Members", 0, TYPE_TEXT_LIST,
                                    list.data() + 2, static_cast<DWORD>(list.size() - 2)),
                      NOERROR);
            ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        };
        // AllServers contains LocalServers, which contains Mail1/Acme. The names list must
        // therefore hold both groups, one reached through the other. Staff lists only someone else
        // and must not appear.
        group("LocalServers", {"Mail1/Acme", "Mail2/Acme"});
        group("AllServers", {"LocalServers"});
        group("Staff", {"Ann Lee/Acme"});
    }
    // The last case checks that the names list holds no duplicates: its element count equals that
    // of its @Unique.
    const PlatformCase cases[] = {
        {"@UserName", R"(text list: "CN=Mail1/O=Acme")"},
        {"@UserName(0)", R"(text list: "CN=Mail1/O=Acme")"},
        {"@UserName(1)", R"(text list: "")"},
        {"@Name([CN]; @UserName)", R"(text list: "Mail1")"},
        {R"(@IsMember("CN=Mail1/O=Acme" : "LocalServers" : "AllServers"; @UserNamesList))",
         "number: 1"},
        {R"(@IsMember("Staff"; @UserNamesList))", "number: 0"},
        {R"(@Elements(@UserNamesList) = @Elements(@Unique(@UserNamesList)))", "number: 1"},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(Run(c.formula), c.expected) << c.formula;
    }
}

TEST_F(PlatformFunctions, NamesListWithoutDirectoryIsTheNameAlone) {
    // No directory database is created in this test's scratch directory, so the names list is the
    // user name alone.
    EXPECT_EQ(Run("@UserNamesList"), R"(text list: "CN=Mail1/O=Acme")");
}

TEST_F(PlatformFunctions, EnvironmentReachesOnlyDollarVariables) {
    // The variable is stored with its "$" prefix. @Environment("Office") finds it, so the
    // functions add the "$" themselves, and the "office" case shows names match regardless of
    // case.
    ASSERT_EQ(OSSetEnvironmentVariable("$Office", "Wellington"), NOERROR);
    // Cases run in order against shared ini state. ENVIRONMENT with a list stores only the first
    // element ("4"), and a list of names sets each one. The last successful write leaves $Floor at
    // "7", because the three faulting cases write nothing.
    const PlatformCase cases[] = {
        {R"(@Environment("Office"))", R"(text list: "Wellington")"},
        {R"(@Environment("office" : "Missing"))", R"(text list: "Wellington" : "")"},
        {R"(@SetEnvironment("Floor"; "3"); @Environment("Floor"))", R"(text list: "3")"},
        {R"(ENVIRONMENT Floor := "4" : "5"; @Environment("Floor"))", R"(text list: "4")"},
        {R"(@Environment("Floor" : "Wing"; "6"); @Environment("Wing"))", R"(text list: "6")"},
        {R"(@Do(ENVIRONMENT Floor := "7"); @Environment("Floor"))", R"(text list: "7")"},
        // The server's own settings are not "$" variables.
        {R"(@Environment("ServerName"))", R"(text list: "")"},
        {R"(@SetEnvironment("Floor"; 3))",
         "fault: ENVIRONMENT: the value must be text, not number"},
        {R"(@SetEnvironment("a=b"; "x"))", "fault: ENVIRONMENT: not a usable variable name: a=b"},
        {R"(@SetEnvironment("Floor"; "x" + @NewLine + "ServerName=Evil"))",
         "fault: ENVIRONMENT: the value must be one line of at most 4095 bytes"},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(Run(c.formula), c.expected) << c.formula;
    }
    // The buffer holds "7" and the 15-character server name with room to spare.
    char buffer[64];
    ASSERT_TRUE(OSGetEnvironmentString("$Floor", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "7");
    // ServerName still reads kServer, so the refused multi-line value added no line of its own to
    // notes.ini.
    ASSERT_TRUE(OSGetEnvironmentString("ServerName", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, kServer);
}

// Through the platform: @UserName is notes.ini's ServerName, a failed
// look-up hands back TYPE_ERROR with the platform's status.
TEST_F(PlatformFunctions, ThroughThePlatformOperations) {
    // This runs a formula through the platform calls: compile, start, evaluate against note_, copy
    // the result while it is locked, then stop. It returns the status of the first step that
    // failed. Once compilation succeeds the formula is freed on every path, and compute is stopped
    // only if it was started.
    auto run = [&](const char* text, std::vector<BYTE>* raw) {
        FORMULAHANDLE f = FORMULAHANDLE::Null;
        STATUS status = NSFFormulaCompile(text, 0, &f, nullptr, nullptr, nullptr);
        if (status != NOERROR) {
            return status;
        }
        HCOMPUTE compute = HCOMPUTE::Null;
        status = NSFComputeStart(0, f, &compute);
        if (status == NOERROR) {
            MemoryGuard result;
            DWORD length = 0;
            status = NSFComputeEvaluate(compute, note_.get(), result.out(), &length, nullptr,
                                        nullptr, nullptr);
            if (status == NOERROR) {
                LockedObject bytes(result.get());
                const BYTE* b = static_cast<const BYTE*>(bytes.get());
                raw->assign(b, b + length);
            }
            NSFComputeStop(compute);
        }
        NSFFormulaFree(f);
        return status;
    };
    std::vector<BYTE> raw;
    // The result is a raw item value, not a Describe string, so it is read back with
    // ReadTextListValue.
    ASSERT_EQ(run("@UserName", &raw), NOERROR);
    std::vector<std::string> texts;
    ASSERT_TRUE(ReadTextListValue(raw.data(), raw.size(), &texts));
    EXPECT_EQ(texts, std::vector<std::string>{kServer});

    // The evaluation itself succeeds; the failure is carried in the value. That value is 4 bytes:
    // a two-byte type, then the status in bytes 2 and 3, low byte first.
    ASSERT_EQ(run(R"(@DbLookup(""; ""; "People"; "Nobody"; 2))", &raw), NOERROR);
    ASSERT_EQ(raw.size(), 4u);
    EXPECT_EQ(ValueType(raw.data(), raw.size()), TYPE_ERROR);
    EXPECT_EQ(raw[2] | (raw[3] << 8), ERR_NOT_FOUND);

    HCOMPUTE compute;
    FORMULAHANDLE f;
    ASSERT_EQ(NSFFormulaCompile("1", 0, &f, nullptr, nullptr, nullptr), NOERROR);
    // An unsupported flags value is refused at start. No compute handle exists to stop, but the
    // compiled formula is still freed.
    EXPECT_EQ(NSFComputeStart(0x8000, f, &compute), ERR_BAD_PARAM);
    NSFFormulaFree(f);
}

// View formulas run while the store writes the note: the functions that
// reach other documents or notes.ini are faults there, and a response
// document's facts are not asked for (that would wait on the store's own
// lock).
TEST_F(PlatformFunctions, ViewFormulasKeepToTheNote) {
    // $Office is set, so column 3 being an error cannot come from a missing variable; a missing
    // variable gives "" elsewhere.
    ASSERT_EQ(OSSetEnvironmentVariable("$Office", "Wellington"), NOERROR);
    // Column 2 is 1 when @Created can be read. Column 3 is 1 when @Environment fails, column 4 is
    // 1 when both @DbColumn and @UserNamesList fail, and column 5 shows @UserName still works
    // inside a view formula.
    View("Dated", R"json({"selection": {"formula": "SELECT Form = \"Dated\""},
                      "columns": [{"item": "Name", "sort": "ascending"},
                                  {"formula": "@If(@IsError(@Year(@Created)); 0; 1)"},
                                  {"formula": "@IsError(@Environment(\"Office\"))"},
                                  {"formula": "@IsError(@DbColumn(\"\"; \"\"; \"People\"; 1)) & @IsError(@UserNamesList)"},
                                  {"formula": "@UserName"}]})json");
    NOTE_INFO parent_info;
    {
        // The names "a-parent" and "b-reply" sort the parent first, giving the 1 : 0 order in
        // column 2. The notes are closed at the end of this block, before the look-ups.
        NoteGuard parent;
        ASSERT_EQ(NSFNoteCreate(db_.get(), parent.out()), NOERROR);
        NSFItemSetText(parent.get(), "Form", "Dated", MAXWORD);
        NSFItemSetText(parent.get(), "Name", "a-parent", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(parent.get(), 0), NOERROR);
        ASSERT_EQ(NSFNoteGetInfo(parent.get(), &parent_info), NOERROR);
        NoteGuard reply;
        ASSERT_EQ(NSFNoteCreate(db_.get(), reply.out()), NOERROR);
        NSFItemSetText(reply.get(), "Form", "Dated", MAXWORD);
        NSFItemSetText(reply.get(), "Name", "b-reply", MAXWORD);
        ASSERT_EQ(NSFNoteMakeResponse(reply.get(), &parent_info.Unid), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(reply.get(), 0), NOERROR);
    }
    const PlatformCase cases[] = {
        {R"(@DbColumn(""; ""; "Dated"; 1))", R"(text list: "a-parent" : "b-reply")"},
        // @Created is known for the main document, a fault for the response.
        {R"(@DbColumn(""; ""; "Dated"; 2))", "number list: 1 : 0"},
        {R"(@DbColumn(""; ""; "Dated"; 3))", "number list: 1 : 1"},
        {R"(@DbColumn(""; ""; "Dated"; 4))", "number list: 1 : 1"},
        {R"(@DbColumn(""; ""; "Dated"; 5))", R"(text list: "CN=Mail1/O=Acme" : "CN=Mail1/O=Acme")"},
    };
    for (const PlatformCase& c : cases) {
        EXPECT_EQ(Run(c.formula), c.expected) << c.formula;
    }
}

}  // namespace
