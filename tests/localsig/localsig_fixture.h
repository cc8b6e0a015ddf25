// A server with users for local signatures: a directory of people in
// groups, their mail files, two signature configurations and three user
// configurations, and the command run through the add-in's wrapper with a
// listener that keeps each user's outcome.
//
// People (MailServer this server unless said):
//   Ann Lee, Zoë Müller, Xavier Excluded  Sales (Xavier in the configuration's
//                                         exclusion group)
//   Nina Nomail                           Sales, no MailFile
//   Rita Remote                           Sales, mail file on CN=Mail2/O=Acme
//   Bob Ngata                             Support (member written abbreviated)
//   Fay Finance                           no group; OU=Finance
//   Paul Pop                              Staff; MailSystem 5 (not Notes mail)
//   Staff = Sales, Support, Paul Pop and Staff itself
// User configurations: "Sales" (type 3: the mail file's template decides,
// 8.5), "Support" (type 2), "*/OU=Finance/O=Acme" (type 1: the mail route).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/log_switches.h"
#include "base/task_state.h"
#include "codec/lmbcs.h"
#include "entry/exports.h"
#include "localsig/local_run.h"
#include "notes/names/directory.h"
#include "notes/names/mail_files.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/profile.h"
#include "platform/status.h"
#include "settings/server_options.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace zodo::test {

// Each user's outcomes, by common name ("Ann Lee": "written").
class OutcomeLog : public LocalSignatureObserver {
  public:
    // Turns the user into UTF-8 and shortens a canonical name to its common name: "CN=Ann
    // Lee/OU=Sales/O=Acme" becomes "Ann Lee". A name without "CN=" is kept whole. A CN name with
    // no "/" keeps everything after "CN=", because substr with npos - 3 takes the rest.
    void UserDone(const icu::UnicodeString& user, LocalOutcome outcome,
                  const std::string& detail) override {
        std::string name;
        user.toUTF8String(name);
        if (name.rfind("CN=", 0) == 0) {
            name = name.substr(3, name.find('/') - 3);
        }
        // Pending reports are dropped, so a user's entry shows only final outcomes.
        if (outcome == LocalOutcome::kPending) {
            return;  // generated: stage 2 tells how it ended
        }
        // Several outcomes for one user in one run are joined with commas. For example, "written"
        // followed by "removed" gives "written,removed". Tests compare single words because Run
        // starts a fresh log for each command.
        outcomes[name] +=
            std::string(outcomes[name].empty() ? "" : ",") + LocalOutcomeName(outcome);
        // Only the detail of the last report is kept.
        details[name] = detail;
    }
    // Keyed by common name, so the keys are what the tests' expected maps use.
    std::map<std::string, std::string> outcomes;
    std::map<std::string, std::string> details;
};

// The user log of `user`: its Log_2 lines and InError_2.
inline std::pair<std::string, std::string> UserLog(const char* user) {
    // Scans note IDs 1 to 399 of zodo.nsf for the first note with Form "UserLog" and a UserName
    // equal to `user`. IDs that do not open are passed over, and the loop ends as soon as `log`
    // holds a note. `user` must be the full canonical name, as stored.
    notes::DatabaseGuard db;
    EXPECT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
    notes::NoteGuard log;
    for (notes::NOTEID id = 1; id < 400 && !log; ++id) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db.get(), id, 0, note.out()) == notes::NOERROR &&
            notes::NSFItemTextEqual(note.get(), "Form", "UserLog", 7, true) &&
            notes::NSFItemTextEqual(note.get(), "UserName", user,
                                    static_cast<notes::WORD>(std::strlen(user)), true)) {
            log = std::move(note);
        }
    }
    // A missing log is recorded as a failure, but the function still goes on to read from the
    // empty guard.
    EXPECT_TRUE(log) << user;
    std::string lines;
    char line[4096];
    // Reads Log_2 entries by index until the call returns 0. Each entry ends with "\n", so tests
    // can search for whole messages.
    for (notes::WORD i = 0;
         notes::NSFItemGetTextListEntry(log.get(), "Log_2", i, line, sizeof line) > 0; ++i) {
        lines += std::string(line) + "\n";
    }
    // Zeroed, so the text handed back is terminated even when the item gives fewer bytes. The
    // tests expect values such as "N".
    char error[8] = {};
    notes::NSFItemGetText(log.get(), "InError_2", error, sizeof error);
    return {lines, error};
}

// (!SenderCN!) is replaced for each user through the "command/SenderCN" document in
// kConfiguration. For example, Bob's rewritten signature reads "<b>Bob Ngata</b>".
inline const char* kSalesHtml = "<p>Regards,<br><b>(!SenderCN!)</b><br>Acme Sales</p>";
// The Sales configuration's rich-text signature (JSON paragraphs): a font
// of its own, a command in a run and in a link.
inline const char* kSalesRichText = R"json([
  {"paragraph": [{"text": "Regards,", "font": "Georgia", "bold": true, "color": "#1a4d8f"},
                 {"break": true}, {"text": "(!SenderCN!)", "font": "Georgia"}]},
  {"paragraph": [{"text": "Acme Sales", "link": "https://www.acme.example/sales?who=(!SenderCN!)"}]}])json";

// Each test builds every database afresh in its own scratch directory, then drives the add-in
// through Run and inspects mail files, user logs and mail.box.
class LocalSigTest : public ::testing::Test {
  protected:
    // The scratch directory is named after the current test, so tests do not share databases.
    LocalSigTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // The server name and executable path are set before anything is imported. The design
    // databases come first, then the people and groups, then the configurations. Mail files are
    // created last, from the people now in the directory, with the 8.5 template.
    void SetUp() override {
        // CN=Mail1/O=Acme is the MailServer of most people, so Rita Remote's file on
        // CN=Mail2/O=Acme counts as remote.
        notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
        notes::server::SetExecutablePath("/opt/zodo/bin/zodo");
        // Run options are reset on both SetUp and TearDown, so switches set by one test cannot
        // leak into the next.
        ResetRunOptions();
        Import(ReadFile(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json"));
        Import(ReadFile(std::string(ZODO_SOURCE_DIR) + "/examples/design/names.json"));
        Import(kDirectory);
        Import(kConfiguration);
        SetSalesSignature(kSalesHtml);
        std::vector<notes::names::MailFileMade> made;
        ASSERT_EQ(notes::names::CreateMailFilesForPeople(notes::names::kMailTemplate85, &made),
                  notes::NOERROR);
    }
    // Undoes SetUp's global state. The quit flag is cleared because ServerQuit tests raise it and
    // leave it raised.
    void TearDown() override {
        notes::server::SetServerQuit(false);
        ResetRunOptions();
        notes::server::SetExecutablePath("");
        notes::OSSetEnvironmentVariable("ServerName", "");
        notes::names::CloseDirectory();
    }

    // Imports into the scratch directory. ASSERT_TRUE returns only from this helper on failure, so
    // the failure is fatal but the calling test still continues.
    void Import(const std::string& json) {
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
    }

    // The "Sales sig" configuration with `html` as its HTML signature,
    // `rich` (JSON paragraphs; "" for none) as its rich-text signature and
    // the JSON items `more` (each with a leading comma).
    void SetSalesSignature(const std::string& html, const std::string& rich = kSalesRichText,
                           const std::string& more = {}) {
        // With `rich` empty, only `more` is appended. Otherwise the same JSON paragraphs become
        // both ErizaVavMime and ErizaVavText, followed by `more`.
        std::string rich_items = more;
        if (!rich.empty()) {
            rich_items = R"json(,
          {"name": "ErizaVavMime", "type": "richtext", "value": )json" +
                         rich + R"json(},
          {"name": "ErizaVavText", "type": "richtext", "value": )json" +
                         rich + "}" + more;
        }
        // Importing again under the key "config/sales" is how CheckAll test replaces the signature
        // after SetUp. `html` is spliced into a JSON string without escaping, so it must not
        // contain quotes or backslashes.
        Import(R"json({"database": "zodo.nsf", "documents": [{"key": "config/sales", "items": [
          {"name": "Form", "type": "text", "value": "Configuration"},
          {"name": "ConfigName", "type": "text", "value": "Sales sig"},
          {"name": "SignatureType", "type": "text", "value": "Group"},
          {"name": "GroupName", "type": "text", "value": "Sales"},
          {"name": "SortNumber", "type": "number", "value": 10},
          {"name": "ConfigurationType", "type": "text", "value": "1"},
          {"name": "ExclusionGroup", "type": "text", "value": "Excluded"},
          {"name": "SignatureCharset", "type": "text", "value": "UTF-8"},
          {"name": "ErizaVavMimeCopy", "type": "mime", "contenttype": "text/html", "body": ")json" +
               html + R"json("},
          {"name": "ErizaVavMimePlain", "type": "mime", "contenttype": "text/plain", "body": "Regards,\n(!SenderCN!)\nAcme Sales\n"},
          {"name": "ErizaVavMimeText", "type": "mime", "contenttype": "text/plain", "body": "Regards,\n(!SenderCN!)\nAcme Sales\n"})json" +
               rich_items + "]}]}");
    }

    // Sets text item `item` of the document imported under `key` into
    // zodo.nsf ("" removes it).
    static void SetField(const char* key, const char* item, const std::string& value) {
        // The document is found by the UNID derived from its import key. The item is deleted first
        // so a new value replaces the old one instead of joining it. An empty value leaves the
        // item removed, and NSFNoteUpdate saves either result.
        notes::DatabaseGuard db;
        ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
        notes::UNID unid = notes::store::json::UnidFromKey(key);
        notes::NoteGuard note;
        ASSERT_EQ(notes::NSFNoteOpenByUNID(db.get(), &unid, 0, note.out()), notes::NOERROR) << key;
        notes::NSFItemDelete(note.get(), item, 0);
        if (!value.empty()) {
            ASSERT_EQ(notes::NSFItemSetText(note.get(), item, value.c_str(),
                                            static_cast<notes::WORD>(value.size())),
                      notes::NOERROR);
        }
        ASSERT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
    }

    // The mails waiting in mail.box: subject and SendTo, in the order they
    // were written.
    struct Mail {
        // Read through a 512-byte buffer, so longer values are cut.
        std::string subject;
        // Tests match a user either by common name or by internet address inside this text.
        std::string send_to;
        bool rich_text_update = false;  // the memo of a rich-text update (Post85Email)
    };
    // Opens the outgoing mail box and reads notes with IDs 1 to 399 in ID order, skipping any ID
    // that does not open. The buffer is shared by both reads, and only Subject and SendTo are
    // taken as text.
    static std::vector<Mail> Mailbox() {
        notes::DatabaseGuard box;
        EXPECT_EQ(notes::MailOpenMessageFile(nullptr, box.out()), notes::NOERROR);
        std::vector<Mail> mails;
        for (notes::NOTEID id = 1; id < 400; ++id) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(box.get(), id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            char text[512] = {};
            Mail mail;
            notes::NSFItemGetText(note.get(), "Subject", text, sizeof text);
            mail.subject = text;
            notes::NSFItemGetText(note.get(), "SendTo", text, sizeof text);
            mail.send_to = text;
            mail.rich_text_update = notes::NSFItemIsPresent(note.get(), "Post85Email", 0);
            mails.push_back(mail);
        }
        return mails;
    }
    // Counts exact, whole-subject matches.
    static std::size_t MailsWithSubject(const std::string& subject) {
        std::size_t n = 0;
        for (const Mail& mail : Mailbox()) {
            n += mail.subject == subject ? 1 : 0;
        }
        return n;
    }

    // Runs the console command; true when it ran.
    bool Run(const std::string& command) {
        // The log is reset so outcomes reflect only this command. console_ keeps its stdout for
        // failure messages.
        log_ = OutcomeLog{};
        ::testing::internal::CaptureStdout();
        const bool ran = RunLocalSignatureCommand(command, &log_);
        console_ = ::testing::internal::GetCapturedStdout();
        return ran;
    }

    // A text item of a mail file's profile, UTF-8 with "\n" line breaks
    // ("" when absent).
    static std::string Profile(const char* mail_file, const char* profile, const char* item) {
        // Reads the item's raw value, drops its first two bytes, turns each NUL into "\n", and
        // converts the result from LMBCS to UTF-8. An absent item and an empty one both give "",
        // which is why tests pair this with ProfileHas.
        notes::DatabaseGuard db;
        EXPECT_EQ(notes::NSFDbOpen(mail_file, db.out()), notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFProfileOpen(db.get(), profile, 0, nullptr, 0, note.out()),
                  notes::NOERROR);
        notes::BLOCKID value{};
        notes::DWORD length = 0;
        notes::WORD type = 0;
        if (notes::NSFItemInfo(note.get(), item, 0, nullptr, &type, &value, &length) !=
            notes::NOERROR) {
            return {};
        }
        notes::LockedBlock bytes(value);
        std::string lmbcs(reinterpret_cast<const char*>(bytes.bytes()) + 2, length - 2);
        for (char& c : lmbcs) {
            c = c == '\0' ? '\n' : c;
        }
        return codec::LmbcsToUtf8(lmbcs);
    }
    // Tells a present but empty item apart from an absent one. For example, a switched-off
    // EnableSignature is present with "".
    static bool ProfileHas(const char* mail_file, const char* profile, const char* item) {
        notes::DatabaseGuard db;
        EXPECT_EQ(notes::NSFDbOpen(mail_file, db.out()), notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFProfileOpen(db.get(), profile, 0, nullptr, 0, note.out()),
                  notes::NOERROR);
        return notes::NSFItemIsPresent(note.get(), item, 0);
    }

    ScratchDir scratch_;
    OutcomeLog log_;
    std::string console_;

    // Zoë's and Bob's group memberships are written as abbreviated names, while the others are
    // canonical. Xavier has no short name. Paul Pop has no InternetAddress or MailServer, and his
    // MailSystem is 5. Staff lists itself as a member.
    static constexpr const char* kDirectory = R"json({"database": "names.nsf", "documents": [
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/OU=Sales/O=Acme", "Ann Lee"]},
        {"name": "InternetAddress", "type": "text", "value": "ann.lee@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/alee.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Zoë Müller/OU=Sales/O=Acme", "Zoë Müller"]},
        {"name": "InternetAddress", "type": "text", "value": "zoë.müller@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/zmuller.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Xavier Excluded/OU=Sales/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "xavier@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/xavier.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Nina Nomail/OU=Sales/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "nina@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Rita Remote/OU=Sales/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "rita@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail2/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/rremote.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Bob Ngata/OU=Support/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "bob.ngata@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/bngata.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Fay Finance/OU=Finance/O=Acme"]},
        {"name": "InternetAddress", "type": "text", "value": "fay@acme.example"},
        {"name": "MailSystem", "type": "text", "value": "1"},
        {"name": "MailServer", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "MailFile", "type": "text", "value": "mail/ffinance.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Person"},
        {"name": "FullName", "type": "textlist", "value": ["CN=Paul Pop/OU=Sales/O=Acme"]},
        {"name": "MailSystem", "type": "text", "value": "5"},
        {"name": "MailFile", "type": "text", "value": "mail/ppop.nsf"}]},
      {"items": [{"name": "Form", "type": "text", "value": "Group"},
        {"name": "ListName", "type": "text", "value": "Sales"},
        {"name": "Members", "type": "textlist", "value": ["CN=Ann Lee/OU=Sales/O=Acme", "Zoë Müller/Sales/Acme", "CN=Xavier Excluded/OU=Sales/O=Acme", "CN=Nina Nomail/OU=Sales/O=Acme", "CN=Rita Remote/OU=Sales/O=Acme"]}]},
      {"items": [{"name": "Form", "type": "text", "value": "Group"},
        {"name": "ListName", "type": "text", "value": "Support"},
        {"name": "Members", "type": "textlist", "value": ["Bob Ngata/Support/Acme"]}]},
      {"items": [{"name": "Form", "type": "text", "value": "Group"},
        {"name": "ListName", "type": "text", "value": "Excluded"},
        {"name": "Members", "type": "textlist", "value": ["CN=Xavier Excluded/OU=Sales/O=Acme"]}]},
      {"items": [{"name": "Form", "type": "text", "value": "Group"},
        {"name": "ListName", "type": "text", "value": "Staff"},
        {"name": "Members", "type": "textlist", "value": ["Sales", "Support", "Staff", "CN=Paul Pop/OU=Sales/O=Acme"]}]}]})json";

    // "command/SenderCN" defines the (!SenderCN!) placeholder as the common name of the user being
    // processed. Sales sig sorts before Support sig (10 against 20). Only the Sales user
    // configuration has a ReportEmail. The Finance configuration matches by name pattern and uses
    // Support sig.
    static constexpr const char* kConfiguration = R"json({"database": "zodo.nsf", "documents": [
      {"key": "command/SenderCN", "items": [
        {"name": "Form", "type": "text", "value": "Command"},
        {"name": "CommandName", "type": "text", "value": "(!SenderCN!)"},
        {"name": "Command", "type": "text", "value": "(!formula text=\"@Name([CN]; {(!username!)})\" !)"}]},
      {"key": "config/support", "items": [
        {"name": "Form", "type": "text", "value": "Configuration"},
        {"name": "ConfigName", "type": "text", "value": "Support sig"},
        {"name": "SignatureType", "type": "text", "value": "Group"},
        {"name": "GroupName", "type": "text", "value": "Support"},
        {"name": "SortNumber", "type": "number", "value": 20},
        {"name": "ConfigurationType", "type": "text", "value": "1"},
        {"name": "ErizaVavMimeCopy", "type": "mime", "contenttype": "text/html", "body": "<p>Support: (!SenderCN!)</p>"},
        {"name": "ErizaVavMimePlain", "type": "mime", "contenttype": "text/plain", "body": "Support: (!SenderCN!)\n"},
        {"name": "ErizaVavMimeText", "type": "mime", "contenttype": "text/plain", "body": "Support: (!SenderCN!)\n"},
        {"name": "ErizaVavMime", "type": "richtext", "value": [{"paragraph": [{"text": "Support"}]}]},
        {"name": "ErizaVavText", "type": "richtext", "value": [{"paragraph": [{"text": "Support"}]}]}]},
      {"key": "userconfig/sales", "items": [
        {"name": "Form", "type": "text", "value": "UserConfig"},
        {"name": "ConfigName", "type": "text", "value": "Sales local"},
        {"name": "GroupName", "type": "text", "value": "Sales"},
        {"name": "UserSignature", "type": "text", "value": "Sales sig"},
        {"name": "LocalSignatureType", "type": "text", "value": "3"},
        {"name": "ReportEmail", "type": "text", "value": "admin@acme.example"}]},
      {"key": "userconfig/support", "items": [
        {"name": "Form", "type": "text", "value": "UserConfig"},
        {"name": "ConfigName", "type": "text", "value": "Support local"},
        {"name": "GroupName", "type": "text", "value": "Support"},
        {"name": "UserSignature", "type": "text", "value": "Support sig"},
        {"name": "LocalSignatureType", "type": "text", "value": "2"}]},
      {"key": "userconfig/finance", "items": [
        {"name": "Form", "type": "text", "value": "UserConfig"},
        {"name": "ConfigName", "type": "text", "value": "Finance local"},
        {"name": "GroupName", "type": "text", "value": "*/OU=Finance/O=Acme"},
        {"name": "UserSignature", "type": "text", "value": "Support sig"},
        {"name": "LocalSignatureType", "type": "text", "value": "1"}]}]})json";
};

}  // namespace zodo::test
