// The walk: which users each command form reaches and what becomes of
// them; the change check over runs; failures that stay with their user.
#include <sqlite3.h>

#include "notes/store/db_pool.h"
#include "notes/store/sqlite_conn.h"
#include "platform/mail.h"
#include "platform/nsf_note.h"
#include "tests/localsig/localsig_fixture.h"

namespace zodo::test {
namespace {

// One parameter row: a label, the console command line given to Run, and the full map from user
// name to outcome word. log_.outcomes must equal this map exactly, so a user who is reached but
// not listed fails the row, and so does a user who is listed but not reached.
struct WalkCase {
    const char* name;
    const char* command;
    std::map<std::string, std::string> outcomes;
};

// Printing a case prints only its label, so gtest messages name the row instead of dumping the
// whole outcome map.
std::ostream& operator<<(std::ostream& out, const WalkCase& c) {
    return out << c.name;
}

// Joins the fixture's Run, log_ and console_ to gtest value parameters. Each WalkCase runs on a
// fresh fixture, so outcomes never carry over from one row to the next.
class WalkForms : public LocalSigTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkForms, ReachTheirUsersAndSayWhatBecameOfEach) {
    const WalkCase& c = GetParam();
    Run(c.command);
    // console_ is streamed only when the check fails, so the command's own output shows why the
    // maps differ.
    EXPECT_EQ(log_.outcomes, c.outcomes) << console_;
}

// The naming lambda turns each label into the test name, so labels must stay unique and valid as
// identifiers. Reading the rows: -h turns the remote user from failed into skipped, genu without a
// user log only skips, an unknown user yields one outcome under an empty name, and an unknown
// group yields no outcome at all.
INSTANTIATE_TEST_SUITE_P(
    Commands, WalkForms,
    ::testing::Values(
        // Every user configuration: Sales (a group; Xavier excluded, Nina
        // and Rita without a reachable mail file), Support, and the
        // Finance pattern, whose type 1 users get their signature by mail.
        WalkCase{"AllGroups",
                 "checkallgroups",
                 {{"Ann Lee", "written"},
                  {"Zoë Müller", "written"},
                  {"Xavier Excluded", "skipped"},
                  {"Nina Nomail", "failed"},
                  {"Rita Remote", "failed"},
                  {"Bob Ngata", "written"},
                  {"Fay Finance", "mailed"}}},
        WalkCase{"OneGroup", "checkgroup Support", {{"Bob Ngata", "written"}}},
        WalkCase{"OnePattern", "checkgroup */OU=Finance/O=Acme", {{"Fay Finance", "mailed"}}},
        WalkCase{"HomeServerOnly",
                 "checkgroup Sales -h",
                 {{"Ann Lee", "written"},
                  {"Zoë Müller", "written"},
                  {"Xavier Excluded", "skipped"},
                  {"Nina Nomail", "failed"},
                  {"Rita Remote", "skipped"}}},
        // One user without a local signature yet: the first user
        // configuration that includes them.
        WalkCase{"OneNewUser", "checkuser Ann Lee", {{"Ann Lee", "written"}}},
        WalkCase{"GenerateNeedsAUserLog", "genu Ann Lee", {{"Ann Lee", "skipped"}}},
        WalkCase{"NoSuchUser", "checkuser Nobody Here", {{"", "skipped"}}},
        WalkCase{"NoSuchGroup", "checkgroup Marketing", {}}),
    [](const ::testing::TestParamInfo<WalkCase>& walk) { return std::string(walk.param.name); });

// A bad verb and a verb without its argument both make Run return false and print help text.
// Neither one records a user outcome.
TEST_F(LocalSigTest, UnknownCommandsAndMissingParametersShowTheHelp) {
    EXPECT_FALSE(Run("frobnicate"));
    EXPECT_NE(console_.find("Local Signatures Command Help"), std::string::npos);
    EXPECT_FALSE(Run("checkgroup"));
    EXPECT_NE(console_.find("Parameter missing"), std::string::npos);
    EXPECT_TRUE(log_.outcomes.empty());
}

// Runs the walk three times on the same data. The first run writes, the second must find
// everything unchanged, and the third, after only the Sales template is edited, must rewrite only
// the Sales users.
TEST_F(LocalSigTest, ASecondRunChangesNothingAndAChangedConfigurationRewritesOnlyItsUsers) {
    // Ann's mail file has her own calendar settings; they stay.
    {
        // Seeds an unrelated Owner field into CalendarProfile before any run. The later Owner
        // checks show the walk sets single profile fields and does not replace the profile.
        notes::DatabaseGuard ann;
        ASSERT_EQ(notes::NSFDbOpen("mail/alee.nsf", ann.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFProfileSetField(ann.get(), "CalendarProfile", 0, nullptr, 0, "Owner", 0,
                                            notes::TYPE_TEXT, "Ann", 3),
                  notes::NOERROR);
    }
    Run("checkallgroups");
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Regards,<br><b>Ann Lee</b><br>Acme Sales</p>");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "Signature_1"),
              "Regards,\nAnn Lee\nAcme Sales");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "EnableSignature"), "1");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "SignatureOption"), "3");
    EXPECT_TRUE(ProfileHas("mail/alee.nsf", "CalendarProfile", "Signature_Rich"));
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "Owner"), "Ann");
    EXPECT_EQ(Profile("mail/zmuller.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Regards,<br><b>Zoë Müller</b><br>Acme Sales</p>");

    // Counts the mail box messages by trying note ids 1 to 199 and keeping those that open, so the
    // count assumes the messages stay below id 200.
    auto mailbox_count = [] {
        notes::DatabaseGuard box;
        EXPECT_EQ(notes::MailOpenMessageFile(nullptr, box.out()), notes::NOERROR);
        std::vector<notes::NOTEID> ids;
        for (notes::NOTEID id = 1; id < 200; ++id) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(box.get(), id, 0, note.out()) == notes::NOERROR) {
                ids.push_back(id);
            }
        }
        return ids.size();
    };
    const std::size_t mails = mailbox_count();  // the Sales report, Fay's installation mail

    // The two users without a reachable mail file fail again, and every other user must report
    // unchanged.
    Run("checkallgroups");
    for (const auto& [user, outcome] : log_.outcomes) {
        const bool unreachable = user == "Nina Nomail" || user == "Rita Remote";
        EXPECT_EQ(outcome, unreachable ? "failed" : "unchanged") << user;
    }
    // Exactly one new message: a group that still has failing users sends a report again, and
    // groups with nothing changed or failed send none.
    EXPECT_EQ(mailbox_count(), mails + 1) << "a report only for the group still in error";

    // Only the Sales template changes. (!SenderCN!) is filled in per user, so the expected HTML
    // carries each user's own name.
    SetSalesSignature("<p>Best,<br><b>(!SenderCN!)</b><br>Acme Sales</p>");
    Run("checkallgroups");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "written");
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "written");
    // Users of the other configurations compare equal to what the first run wrote, so they are
    // left alone.
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged");
    EXPECT_EQ(log_.outcomes["Fay Finance"], "unchanged");
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Best,<br><b>Ann Lee</b><br>Acme Sales</p>");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "Owner"), "Ann");
}

TEST_F(LocalSigTest, ALockedMailFileFailsThatUserOnlyAndTheNextCheckWritesIt) {
    // A short busy wait lets the locked write fail quickly. Dropping the idle pooled databases
    // makes the next open use the new wait.
    notes::store::SetBusyWaitForTesting(50);
    notes::store::DropIdleDatabases();  // connections opened before wait the default time
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open((scratch_.path() / "mail/alee.nsf").c_str(), &lock), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until the ROLLBACK below, so
    // the walk cannot write to this one file.
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    Run("checkgroup Sales");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "failed") << console_;
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "written");
    // The failure lands in that user's log document, with the error flag "Y" and an --E: line. The
    // other Sales user is still written.
    const auto [failed_log, in_error] = UserLog("CN=Ann Lee/OU=Sales/O=Acme");
    EXPECT_EQ(in_error, "Y");
    EXPECT_NE(failed_log.find("--E:Failed to write signatures to profile documents"),
              std::string::npos)
        << failed_log;

    // Releases the lock and restores the default wait. On the next run the other Sales user comes
    // out unchanged, because the change check compares against what the first run wrote.
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    notes::store::SetBusyWaitForTesting(0);

    Run("checkgroup Sales");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "written");
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "unchanged");
    const auto [log, error] = UserLog("CN=Ann Lee/OU=Sales/O=Acme");
    // Recovery is logged as a --M: message and clears the flag back to "N".
    EXPECT_NE(log.find("--M:Signature in Error"), std::string::npos) << log;
    EXPECT_EQ(error, "N");
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Regards,<br><b>Ann Lee</b><br>Acme Sales</p>");
}

// The Finance pattern configuration gets no iNotesProfile signature. It sends a mail and logs the
// PRE85 path instead.
TEST_F(LocalSigTest, ClientsBefore85GetTheSignatureByMailAndNoProfile) {
    Run("checkgroup */OU=Finance/O=Acme");
    ASSERT_EQ(log_.outcomes["Fay Finance"], "mailed") << console_;
    EXPECT_FALSE(ProfileHas("mail/ffinance.nsf", "iNotesProfile", "HTMLSignature"));
    const auto [log, error] = UserLog("CN=Fay Finance/OU=Finance/O=Acme");
    EXPECT_NE(log.find("Processing PRE85 Configuration"), std::string::npos) << log;
    EXPECT_NE(log.find("PerformPre85Signature: Email Sent"), std::string::npos) << log;
    EXPECT_EQ(error, "N");

    notes::DatabaseGuard box;
    ASSERT_EQ(notes::MailOpenMessageFile(nullptr, box.out()), notes::NOERROR);
    bool found = false;
    // Looks through ids 1 to 49 for the message with this subject. Then it checks the addressee
    // fields and that $Info is present.
    for (notes::NOTEID id = 1; id < 50 && !found; ++id) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(box.get(), id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        char subject[128] = {};
        notes::NSFItemGetText(note.get(), "Subject", subject, sizeof subject);
        if (std::string(subject) == "Larkspur Dori Varazeded Installer") {
            found = true;
            char text[256] = {};
            notes::NSFItemGetText(note.get(), "UserName", text, sizeof text);
            EXPECT_STREQ(text, "CN=Fay Finance/OU=Finance/O=Acme");
            notes::NSFItemGetText(note.get(), "INetSendTo", text, sizeof text);
            EXPECT_STREQ(text, "fay@acme.example");
            EXPECT_TRUE(notes::NSFItemIsPresent(note.get(), "$Info", 0)) << "the memo form";
        }
    }
    EXPECT_TRUE(found);
}

// With -d the HTML signature is still written, but EnableSignature and SignatureOption stay
// absent. A default run sets them to "1" and "3", as the test at 73 shows.
TEST_F(LocalSigTest, WithoutTheSetOptionTheSignatureIsWrittenButNotSwitchedOn) {
    Run("checkgroup Support -d");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "written");
    EXPECT_EQ(Profile("mail/bngata.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Support: Bob Ngata</p>");
    EXPECT_FALSE(ProfileHas("mail/bngata.nsf", "CalendarProfile", "EnableSignature"));
    EXPECT_FALSE(ProfileHas("mail/bngata.nsf", "CalendarProfile", "SignatureOption"));
}

}  // namespace
}  // namespace zodo::test
