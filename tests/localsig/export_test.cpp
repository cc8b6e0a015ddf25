// The walks over a group's mail files: signatures exported as files, the
// automatic signature switched off, web mail in plain text; and removing a
// local signature.
#include <filesystem>

#include "localsig/signature_export.h"
#include "tests/localsig/localsig_fixture.h"

namespace zodo::test {
namespace {

namespace fs = std::filesystem;

// Each pair is an address and the stem expected from ExportFileStem. Spaces, slashes and
// backslashes become underscores, and surrounding blanks are trimmed. Non-ASCII letters are kept.
// The path-like address keeps no separator and starts with an underscore. A string without an "@",
// like the empty one, gives an empty stem.
TEST(ExportFileStem, IsTheAddressMadeSafeForAFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"ann.lee@acme.example", "ann.lee@acme.example"},
        {"zoë.müller@acme.example", "zoë.müller@acme.example"},
        {"../../etc/passwd@x.example", "_._.._etc_passwd@x.example"},
        {"a b/c\\d@x.example", "a_b_c_d@x.example"},
        {" ann@x.example ", "ann@x.example"},
        {"no-address", ""},
        {"", ""},
    };
    for (const auto& [address, stem] : cases) {
        // Streaming the address names the failing case, since every case shares this one
        // assertion.
        EXPECT_EQ(ExportFileStem(address), stem) << address;
    }
}

TEST_F(LocalSigTest, AGroupsSignaturesBecomeOneHtmlAndOneTextFilePerAddress) {
    Run("checkallgroups");  // their local signature configurations, now known
    const fs::path dir = scratch_.path() / "signatures";
    OutcomeLog log;
    ::testing::internal::CaptureStdout();
    // The return value counts the exported users: 3 is Ann, Bob and Zoë, and the skipped Xavier is
    // not counted. Stdout is captured because failures are printed to the console, not reported to
    // the log.
    const std::size_t exported = RunSignatureExport("Staff", dir.string(), &log);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(exported, 3u) << console;
    // Only four users report an outcome here. Nina Nomail and Rita Remote, though Sales members,
    // report none, and Paul Pop shows up only in the console text checked at the end.
    EXPECT_EQ(log.outcomes, (std::map<std::string, std::string>{{"Ann Lee", "written"},
                                                                {"Bob Ngata", "written"},
                                                                {"Xavier Excluded", "skipped"},
                                                                {"Zoë Müller", "written"}}));
    // Walking recursively and comparing the whole set proves that no subdirectory or extra file
    // was written. Each user gives exactly one .htm and one .txt file.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        files.insert(fs::relative(entry.path(), dir).string());
    }
    EXPECT_EQ(files, (std::set<std::string>{
                         "ann.lee@acme.example.htm", "ann.lee@acme.example.txt",
                         "bob.ngata@acme.example.htm", "bob.ngata@acme.example.txt",
                         "zoë.müller@acme.example.htm", "zoë.müller@acme.example.txt"}));
    // Zoë's file name keeps its non-ASCII letters. Its HTML declares utf-8 and holds (!SenderCN!)
    // replaced by her common name inside the configuration's <b> tags.
    const std::string html = ReadFile(dir / "zoë.müller@acme.example.htm");
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(html.find("<b>Zoë Müller</b>"), std::string::npos) << html;
    // The plain-text file has CRLF line ends, although the configuration's plain body uses "\n".
    // The placeholder is replaced by "Ann Lee".
    EXPECT_EQ(ReadFile(dir / "ann.lee@acme.example.txt"), "Regards,\r\nAnn Lee\r\nAcme Sales\r\n");
    // Paul's mail is not Notes mail; a group that includes itself ends.
    EXPECT_NE(console.find("Failed to Extract mail file info"), std::string::npos);
}

TEST_F(LocalSigTest, GroupWalksSwitchTheSignatureOffAndWebMailToPlainText) {
    Run("checkallgroups");
    ASSERT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "EnableSignature"), "1");
    ::testing::internal::CaptureStdout();
    DisableUserSignature("Staff", 5);
    iNotesHTMLPlain("Support", 7);
    const std::string console = ::testing::internal::GetCapturedStdout();
    for (const char* file : {"mail/alee.nsf", "mail/zmuller.nsf", "mail/bngata.nsf"}) {
        EXPECT_TRUE(ProfileHas(file, "CalendarProfile", "EnableSignature")) << file;
        EXPECT_EQ(Profile(file, "CalendarProfile", "EnableSignature"), "") << file;
    }
    EXPECT_EQ(Profile("mail/bngata.nsf", "iNotesProfile", "MailMsgFmt"), "2");
    EXPECT_FALSE(ProfileHas("mail/alee.nsf", "iNotesProfile", "MailMsgFmt"));
    EXPECT_FALSE(ProfileHas("mail/ppop.nsf", "CalendarProfile", "EnableSignature"));
    EXPECT_NE(console.find("Processed User CN=Ann Lee/OU=Sales/O=Acme."), std::string::npos)
        << console;
}

TEST_F(LocalSigTest, RemovingALocalSignatureEmptiesTheProfilesAndForgetsTheUser) {
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written");
    Run("deluser Ann Lee");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "removed") << console_;
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"), "");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "Signature_1"), "");
    EXPECT_EQ(Profile("mail/alee.nsf", "CalendarProfile", "EnableSignature"), "");
    Run("genu Ann Lee");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "skipped") << "no user log any more";
}

}  // namespace
}  // namespace zodo::test
