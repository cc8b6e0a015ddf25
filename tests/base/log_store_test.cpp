// Where shown messages go besides the console: log documents by the
// database switch, error mail to ErrorRecipients, and the guards that keep
// an error mail from triggering itself or repeating in every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "base/log_store.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "platform/nsf_db.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

// Documents of a database with item `item` equal to `value`.
int Count(const char* path, const char* item, const char* value) {
    notes::DatabaseGuard db;
    if (notes::NSFDbOpen(path, db.out()) != notes::NOERROR) {
        return 0;
    }
    int count = 0;
    for (notes::NOTEID id = 1; id < 4000; ++id) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db.get(), id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        count += notes::NSFItemTextEqual(note.get(), item, value, notes::MAXWORD, true) ? 1 : 0;
    }
    return count;
}

class LogStoreTest : public PipelineTest {
  protected:
    void SetUp() override {
        MakeConfigDb();
        ResetErrorMailState();
    }
    void TearDown() override {
        SetLogLevel(0);
        ResetErrorMailState();
    }
    void SetRecipients(const char* recipients) {
        notes::DatabaseGuard db;
        ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFProfileSetField(db.get(), kAdminProfile, 0, nullptr, 0,
                                            "ErrorRecipients", 0, notes::TYPE_TEXT, recipients,
                                            static_cast<notes::DWORD>(std::strlen(recipients))),
                  notes::NOERROR);
    }
};

// The documents of a database, counted through the platform's listing.
unsigned long Documents(const char* path) {
    notes::DatabaseGuard db;
    if (notes::NSFDbOpen(path, db.out()) != notes::NOERROR) {
        return 0;
    }
    notes::DWORD count = 0;
    notes::MemoryGuard table;
    notes::NSFDbGetDocumentIds(db.get(), &count, table.out());
    return count;
}

// Log documents go to the log database, never into the configuration
// database that every message reads.
TEST_F(LogStoreTest, LevelOneStoresOnlyErrorsAndLevelThreeEverything) {
    ASSERT_EQ(Enter(), 0);
    Deposit();  // initialised
    const unsigned long configuration = Documents("zodo.nsf");
    notes::OSSetEnvironmentVariable("LKeSigLogLevel", "1");
    zodo::LoadIniDetails();
    LogLine(0, "trace %d", 0, 0, 1);
    LogLine(1, "stored %d", 0, 0, 1);
    EXPECT_EQ(Count(kDefaultLogDatabase, "msg", "Dori Varazeded-stored 1:"), 1);
    EXPECT_EQ(Count(kDefaultLogDatabase, "msg", "Dori Varazeded-trace 1:"), 0);
    notes::OSSetEnvironmentVariable("LKeSigLogLevel", "3");
    zodo::LoadIniDetails();
    LogLine(0, "trace %d", 0, 0, 2);
    EXPECT_EQ(Count(kDefaultLogDatabase, "msg", "Dori Varazeded-trace 2:"), 1);
    EXPECT_EQ(Documents("zodo.nsf"), configuration);
    // notes.ini names another log database.
    notes::OSSetEnvironmentVariable("LKZodoLogDB", "logs/zodo-debug.nsf");
    LogLine(1, "elsewhere", 0, 0);
    EXPECT_EQ(Count("logs/zodo-debug.nsf", "msg", "Dori Varazeded-elsewhere:"), 1);
    notes::OSSetEnvironmentVariable("LKZodoLogDB", "");
}

// The debug level writes thousands of lines per message: the log database
// keeps the newest LKZodoLogMaxDocs (plus at most a tenth between checks),
// however many are written, and never a configuration document is lost.
TEST_F(LogStoreTest, TheLogDatabaseKeepsTheNewestDocumentsOnly) {
    ASSERT_EQ(Enter(), 0);
    Deposit();
    const unsigned long configuration = Documents("zodo.nsf");
    notes::OSSetEnvironmentVariable("LKZodoLogMaxDocs", "50");
    notes::OSSetEnvironmentVariable("LKeSigLogLevel", "3");
    zodo::LoadIniDetails();
    for (int i = 0; i < 400; ++i) {
        LogLine(0, "line %d", 0, 0, i);
        ASSERT_LE(Documents(kDefaultLogDatabase), 55ul) << "after line " << i;
    }
    EXPECT_GE(Documents(kDefaultLogDatabase), 50ul);
    EXPECT_EQ(Count(kDefaultLogDatabase, "msg", "Dori Varazeded-line 399:"), 1);
    EXPECT_EQ(Count(kDefaultLogDatabase, "msg", "Dori Varazeded-line 0:"), 0);
    EXPECT_EQ(Documents("zodo.nsf"), configuration);
    notes::OSSetEnvironmentVariable("LKZodoLogMaxDocs", "");
}

TEST_F(LogStoreTest, ErrorMailGoesToTheRecipientsAsOneEntryAndOnlyOnceInAWhile) {
    SetRecipients("admin@acme.example, ops@acme.example");
    ASSERT_EQ(Enter(), 0);
    Deposit();
    const int before = Count("mail.box", "Subject", "Error from ZARURAZOZI");
    LogLine(1, "lookup failed %d", 0, 0, 7);
    LogLine(1, "lookup failed %d", 0, 0, 7);  // the same text: held back
    EXPECT_EQ(Count("mail.box", "Subject", "Error from ZARURAZOZI"), before + 1);
    // Every error mail (one per distinct level-1 text) has the whole
    // recipients text as its single routing entry.
    const int mails = Count("mail.box", "Subject", "Error from ZARURAZOZI");
    EXPECT_EQ(Count("mail.box", "Recipients", "admin@acme.example, ops@acme.example"), mails);
    EXPECT_EQ(Count("mail.box", "From", "LK Dori Varazeded"), mails);
}

// A failing look-up whose text changes every time (a time stamp in it) is
// one cause: one mail, and when the cause is mailed again the console says
// how many were held back. Another format, or the same with another status,
// is another cause.
TEST_F(LogStoreTest, ErrorMailIsLimitedByCauseAndSaysHowManyWereHeldBack) {
    SetRecipients("admin@acme.example");
    ASSERT_EQ(Enter(), 0);
    Deposit();
    const auto mails = [] { return Count("mail.box", "Subject", "Error from ZARURAZOZI"); };
    const int before = mails();
    ::testing::internal::CaptureStdout();
    LogLine(1, "lookup failed at %s", 0, 0, "10:00:01");
    LogLine(1, "lookup failed at %s", 0, 0, "10:00:02");
    LogLine(1, "lookup failed at %s", 0, 0, "10:00:03");
    EXPECT_EQ(mails(), before + 1);
    LogLine(1, "lookup failed at %s", 0, notes::ERR_DB_IO, "10:00:04");  // other status
    LogLine(1, "directory gone at %s", 0, 0, "10:00:05");                // other format
    EXPECT_EQ(mails(), before + 3);
    EndErrorMailQuietPeriod(ErrorMailCause("lookup failed at %s", 0));
    LogLine(1, "lookup failed at %s", 0, 0, "10:20:00");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(mails(), before + 4);
    EXPECT_NE(console.find("Error mail: 2 more message(s) of this kind were not mailed"),
              std::string::npos)
        << console;
    // Every held-back line still reached the console.
    EXPECT_NE(console.find("lookup failed at 10:00:03"), std::string::npos);
}

TEST_F(LogStoreTest, ErrorMailSentInsideTheHookDoesNotPassTheHookAgain) {
    SetRecipients("admin@acme.example");
    ASSERT_EQ(Enter(), 0);
    // zodo.nsf has no "UpdatedConfig" view: every message logs a level-1
    // line inside the hook, which mails it.
    const std::int32_t total = Stat("Total");
    Deposit();
    Deposit();
    EXPECT_EQ(Stat("Total"), total + 2);  // the error mails were not counted
    EXPECT_GE(Count("mail.box", "Subject", "Error from ZARURAZOZI"), 1);
    EXPECT_EQ(Count("mail.box", "MAIL_SIG_VERSION", "4.020-FP7"), 2);
}

TEST_F(LogStoreTest, ConsoleLogStartsOverAtItsLimit) {
    notes::OSSetEnvironmentVariable("CONSOLE_LOG_MAX_KBYTES", "2");
    GetTaskState();
    ASSERT_EQ(Enter(), 0);
    Deposit();
    for (int i = 0; i < 200; ++i) {
        LogLine(1, "a line that repeats %d", 0, 0, i);
    }
    const auto log = dir() / "console.log";
    const auto rotated = dir() / "console.log.1";
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_LE(std::filesystem::file_size(log), 2048u + 200u);
    EXPECT_LE(std::filesystem::file_size(rotated), 2048u + 200u);
    notes::OSSetEnvironmentVariable("CONSOLE_LOG_MAX_KBYTES", nullptr);
}

}  // namespace
}  // namespace zodo::test
