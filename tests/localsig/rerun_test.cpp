// Runs after the first: why a user is written again (test mode left, a
// move to another user configuration, another mail template), the mails a
// run sends (update notifications, the group report), the runs over every
// user with a log, and a walk that stops when the server quits.
#include "notes/server/task.h"
#include "platform/nsf_db.h"
#include "tests/localsig/localsig_fixture.h"

namespace zodo::test {
namespace {

// Full canonical names, because UserLog matches UserName exactly.
const char* kBob = "CN=Bob Ngata/OU=Support/O=Acme";
const char* kAnn = "CN=Ann Lee/OU=Sales/O=Acme";

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// How an administrator switches test mode off again.
class LeavingTestMode : public LocalSigTest, public ::testing::WithParamInterface<const char*> {};

// In test mode only the user log is written: no profile item, no notification mail even with
// Post85Notification set, and InError_2 "N". An unchanged second run reports "unchanged". Leaving
// test mode by either parameter writes the mail file, logs the move, and sends exactly one
// notification.
TEST_P(LeavingTestMode, TestModeFillsTheLogOnlyAndLeavingItWritesTheMailFile) {
    SetField("userconfig/support", "TestMode", "Y");
    SetField("userconfig/support", "Post85Notification", "Y");
    Run("checkgroup Support");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "test mode") << console_;
    EXPECT_FALSE(ProfileHas("mail/bngata.nsf", "iNotesProfile", "HTMLSignature"));
    EXPECT_FALSE(ProfileHas("mail/bngata.nsf", "CalendarProfile", "EnableSignature"));
    EXPECT_EQ(MailsWithSubject("Signature Update Notification"), 0u);
    auto [log, error] = UserLog(kBob);
    EXPECT_TRUE(Has(log, "Test Flag Test - signatures not issued to clients/no emails sent."))
        << log;
    EXPECT_TRUE(Has(log, "In test mode - BES Stage will not be set")) << log;
    EXPECT_EQ(error, "N");

    Run("checkgroup Support");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged") << "still in test mode, nothing changed";

    SetField("userconfig/support", "TestMode", GetParam());
    Run("checkgroup Support");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "written") << console_;
    std::tie(log, error) = UserLog(kBob);
    EXPECT_TRUE(Has(log, "--M:Moved from test mode to production")) << log;
    EXPECT_EQ(Profile("mail/bngata.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Support: Bob Ngata</p>");
    EXPECT_EQ(MailsWithSubject("Signature Update Notification"), 1u);
}

// "N" gives the name SetToN and "" gives Cleared, since gtest needs distinct identifier-like
// names.
INSTANTIATE_TEST_SUITE_P(Switches, LeavingTestMode, ::testing::Values("N", ""),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(*p.param != '\0' ? "SetToN" : "Cleared");
                         });

// A second user configuration whose group (Staff) holds Bob through
// Support, with the Sales signature.
std::string StaffUserConfig(const char* can_change) {
    // `can_change` is spliced into the JSON unescaped. "" leaves UserCanChangeGroup present but
    // empty.
    return std::string(R"json({"database": "zodo.nsf", "documents": [
      {"key": "userconfig/staff", "items": [
        {"name": "Form", "type": "text", "value": "UserConfig"},
        {"name": "ConfigName", "type": "text", "value": "Staff local"},
        {"name": "GroupName", "type": "text", "value": "Staff"},
        {"name": "UserSignature", "type": "text", "value": "Sales sig"},
        {"name": "LocalSignatureType", "type": "text", "value": "2"},
        {"name": "UserCanChangeGroup", "type": "text", "value": ")json") +
           can_change + R"json("}]}]})json";
}

struct MoveCase {
    const char* name;
    const char* can_change;
    const char* outcome;
    const char* signature;  // Bob's HTML signature afterwards
};

std::ostream& operator<<(std::ostream& out, const MoveCase& c) {
    return out << c.name;
}

class MovingToAnotherGroup : public LocalSigTest, public ::testing::WithParamInterface<MoveCase> {};

// Bob is first written under the Support configuration. Only UserCanChangeGroup "Y" lets the Staff
// configuration rewrite him with the Sales signature and log a group change. With "" his Support
// signature stays. Either way, a third run is "unchanged".
TEST_P(MovingToAnotherGroup, MovesAUserOnlyWhenTheConfigurationAllowsIt) {
    const MoveCase& c = GetParam();
    Run("checkgroup Support");
    ASSERT_EQ(log_.outcomes["Bob Ngata"], "written") << console_;
    Import(StaffUserConfig(c.can_change));

    Run("checkgroup Staff");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], c.outcome) << console_;
    EXPECT_EQ(Profile("mail/bngata.nsf", "iNotesProfile", "HTMLSignature"), c.signature);
    const auto [log, error] = UserLog(kBob);
    EXPECT_EQ(Has(log, "--M:Change of Address book group"), std::string(c.outcome) == "written")
        << log;

    Run("checkgroup Staff");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged") << "moved once, then settled";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovingToAnotherGroup,
    ::testing::Values(MoveCase{"Allowed", "Y", "written",
                               "<p>Regards,<br><b>Bob Ngata</b><br>Acme Sales</p>"},
                      MoveCase{"NotAllowed", "", "unchanged", "<p>Support: Bob Ngata</p>"}),
    [](const ::testing::TestParamInfo<MoveCase>& p) { return std::string(p.param.name); });

// Changing the design class of Ann's mail file to "StdR7Mail" makes the next run treat her as
// pre-8.5: she is "mailed" and not written, while Zoë stays unchanged. The inner block closes the
// database before Run opens it.
TEST_F(LocalSigTest, AnotherMailTemplateChangesTheClientGenerationAndTheWayTheSignatureGoes) {
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    {
        notes::DatabaseGuard mail;
        ASSERT_EQ(notes::NSFDbOpen("mail/alee.nsf", mail.out()), notes::NOERROR);
        char info[notes::NSF_INFO_SIZE] = {};
        ASSERT_EQ(notes::NSFDbInfoGet(mail.get(), info), notes::NOERROR);
        notes::NSFDbInfoModify(info, notes::INFOPARSE_DESIGN_CLASS, "StdR7Mail");
        ASSERT_EQ(notes::NSFDbInfoSet(mail.get(), info), notes::NOERROR);
    }
    Run("checkgroup Sales");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "mailed") << console_;
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "unchanged");
    const auto [log, error] = UserLog(kAnn);
    EXPECT_TRUE(Has(log, "--M:Change of Type Post/Pre 85")) << log;
    EXPECT_TRUE(Has(log, "Processing PRE85 Configuration")) << log;

    Run("checkgroup Sales");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "unchanged");
}

struct NotificationCase {
    const char* name;
    const char* notify;     // Post85Notification
    const char* notify_rt;  // Post85NotificationRT
    const char* subject;    // of the mail Bob gets; "" none
    bool rich_text;         // the memo of a rich-text update
};

std::ostream& operator<<(std::ostream& out, const NotificationCase& c) {
    return out << c.name;
}

class UpdateNotifications : public LocalSigTest,
                            public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(UpdateNotifications, TellTheUserOnceForEachWrite) {
    const NotificationCase& c = GetParam();
    SetField("userconfig/support", "Post85Notification", c.notify);
    SetField("userconfig/support", "Post85NotificationRT", c.notify_rt);
    // Picks out Bob's mail by common name or internet address in SendTo. Either form may appear,
    // depending on the notification.
    auto to_bob = [] {
        std::vector<LocalSigTest::Mail> mails;
        for (const LocalSigTest::Mail& mail : Mailbox()) {
            if (Has(mail.send_to, "Bob Ngata") || Has(mail.send_to, "bob.ngata@acme.example")) {
                mails.push_back(mail);
            }
        }
        return mails;
    };
    Run("checkgroup Support");
    ASSERT_EQ(log_.outcomes["Bob Ngata"], "written") << console_;
    std::vector<LocalSigTest::Mail> mails = to_bob();
    // An empty subject means no mail is expected. The RichTextSwitchAlone case shows that
    // Post85NotificationRT alone sends nothing.
    if (*c.subject == '\0') {
        EXPECT_TRUE(mails.empty());
    } else {
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].subject, c.subject);
        EXPECT_EQ(mails[0].rich_text_update, c.rich_text);
    }

    // The unchanged rerun must add no mail to Bob, so the count stays what the first run left.
    Run("checkgroup Support");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged");
    EXPECT_EQ(to_bob().size(), mails.size()) << "no news, no mail";
}

INSTANTIATE_TEST_SUITE_P(
    Switches, UpdateNotifications,
    ::testing::Values(NotificationCase{"None", "", "", "", false},
                      NotificationCase{"Html", "Y", "", "Signature Update Notification", false},
                      NotificationCase{"RichText", "Y", "Y", "Larkspur Dori Varazeded Installer",
                                       true},
                      NotificationCase{"RichTextSwitchAlone", "", "Y", "", false}),
    [](const ::testing::TestParamInfo<NotificationCase>& p) { return std::string(p.param.name); });

struct ReportCase {
    const char* zero;  // ReportEmailZero
    std::size_t second_run_reports;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& c) {
    return out << (*c.zero ? c.zero : "empty");
}

class GroupReport : public LocalSigTest, public ::testing::WithParamInterface<ReportCase> {};

// The first run always reports because Bob is new. The unchanged second run sends another report
// only when ReportEmailZero is "Y"; an empty value and "N" behave alike.
TEST_P(GroupReport, GoesOutWhenUsersChangedOrWhenAskedForEvenWithout) {
    SetField("userconfig/support", "ReportEmail", "admin@acme.example");
    SetField("userconfig/support", "ReportEmailZero", GetParam().zero);
    constexpr const char* kReport = "Signature Update Notification Report";
    Run("checkgroup Support");
    ASSERT_EQ(log_.outcomes["Bob Ngata"], "written") << console_;
    EXPECT_EQ(MailsWithSubject(kReport), 1u) << "a new user";
    Run("checkgroup Support");
    ASSERT_EQ(log_.outcomes["Bob Ngata"], "unchanged") << console_;
    EXPECT_EQ(MailsWithSubject(kReport), 1u + GetParam().second_run_reports);
}

INSTANTIATE_TEST_SUITE_P(
    Zero, GroupReport, ::testing::Values(ReportCase{"", 0}, ReportCase{"N", 0}, ReportCase{"Y", 1}),
    [](const ::testing::TestParamInfo<ReportCase>& p) {
        // Empty is spelled out so the generated test name is never just the prefix.
        return std::string("ReportEmailZero_") + (*p.param.zero != '\0' ? p.param.zero : "empty");
    });

struct LoggedUsersCase {
    const char* command;
    std::map<std::string, std::string> outcomes;
};

std::ostream& operator<<(std::ostream& out, const LoggedUsersCase& c) {
    return out << c.command;
}

class LoggedUsers : public LocalSigTest, public ::testing::WithParamInterface<LoggedUsersCase> {};

// Both groups are run first so their users have logs. Fay Finance never gets a log, so she is
// absent from both expected maps. Nina and Rita fail either way. generateall rewrites Ann, Zoë and
// Bob, while checkall finds them unchanged.
TEST_P(LoggedUsers, AreEachForcedOrCheckedOnce) {
    Run("checkgroup Sales");
    Run("checkgroup Support");
    Run(GetParam().command);
    EXPECT_EQ(log_.outcomes, GetParam().outcomes) << console_;
}

// Users with a log: Sales (Nina and Rita failed, Xavier excluded) and Bob.
INSTANTIATE_TEST_SUITE_P(Commands, LoggedUsers,
                         ::testing::Values(LoggedUsersCase{"generateall",
                                                           {{"Ann Lee", "written"},
                                                            {"Zoë Müller", "written"},
                                                            {"Xavier Excluded", "skipped"},
                                                            {"Nina Nomail", "failed"},
                                                            {"Rita Remote", "failed"},
                                                            {"Bob Ngata", "written"}}},
                                           LoggedUsersCase{"checkall",
                                                           {{"Ann Lee", "unchanged"},
                                                            {"Zoë Müller", "unchanged"},
                                                            {"Xavier Excluded", "unchanged"},
                                                            {"Nina Nomail", "failed"},
                                                            {"Rita Remote", "failed"},
                                                            {"Bob Ngata", "unchanged"}}}),
                         [](const ::testing::TestParamInfo<LoggedUsersCase>& p) {
                             return std::string(p.param.command);
                         });

// Only users of the changed Sales signature are rewritten, and Ann's profile holds the new HTML
// with her name filled in.
TEST_F(LocalSigTest, CheckAllRewritesExactlyTheUsersWhoseSignatureChanged) {
    Run("checkgroup Sales");
    Run("checkgroup Support");
    SetSalesSignature("<p>Best,<br><b>(!SenderCN!)</b></p>");
    Run("checkall");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "written");
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "written");
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged");
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Best,<br><b>Ann Lee</b></p>");
}

// Raises the server's quit flag once the first user was heard of.
class QuitAfterFirstUser : public OutcomeLog {
  public:
    // The flag is raised on every call, including pending reports that the base class ignores, so
    // the walk stops after the first user whatever the outcome.
    void UserDone(const icu::UnicodeString& user, LocalOutcome outcome,
                  const std::string& detail) override {
        OutcomeLog::UserDone(user, outcome, detail);
        notes::server::SetServerQuit(true);
    }
};

struct QuitCase {
    const char* name;
    const char* before;  // a run before, without quitting ("" none)
    const char* command;
    std::map<std::string, std::string> outcomes;  // the first user, finished
    const char* not_reached;                      // a later user's mail file
};

std::ostream& operator<<(std::ostream& out, const QuitCase& c) {
    return out << c.name;
}

class ServerQuit : public LocalSigTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(ServerQuit, StopsTheWalkBeforeTheNextUser) {
    const QuitCase& c = GetParam();
    // With a run before, the walk under test starts from users who already have logs.
    if (*c.before != '\0') {
        Run(c.before);
    }
    QuitAfterFirstUser heard;
    ::testing::internal::CaptureStdout();
    RunLocalSignatureCommand(c.command, &heard);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(heard.outcomes, c.outcomes) << console;
    // When nothing ran before, not_reached is a mail file and must have no signature. Otherwise it
    // holds a canonical user name, whose log must show no forced regeneration.
    if (*c.before == '\0') {
        EXPECT_FALSE(ProfileHas(c.not_reached, "iNotesProfile", "HTMLSignature"));
    } else {
        const auto [log, error] = UserLog(c.not_reached);
        EXPECT_FALSE(Has(log, "Forced signature regeneration")) << log;
    }
}

// A group's members one by one; every user configuration one by one (the
// Finance pattern sorts first); every user with a log one by one, in the
// order of their names.
INSTANTIATE_TEST_SUITE_P(
    Walks, ServerQuit,
    ::testing::Values(
        QuitCase{"Group", "", "checkgroup Sales", {{"Ann Lee", "written"}}, "mail/zmuller.nsf"},
        QuitCase{"AllGroups", "", "checkallgroups", {{"Fay Finance", "mailed"}}, "mail/alee.nsf"},
        QuitCase{"LoggedUsers",
                 "checkallgroups",
                 "generateall",
                 {{"Ann Lee", "written"}},
                 "CN=Bob Ngata/OU=Support/O=Acme"}),
    [](const ::testing::TestParamInfo<QuitCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zodo::test
