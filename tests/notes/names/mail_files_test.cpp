// Mail files made for the people of the directory.
#include "notes/names/mail_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/names/directory.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/profile.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

using namespace notes;

// Imports a four-person names.nsf from JSON and checks that CreateMailFilesForPeople reports one
// result per person. Ann gets a new file, and Bob's file, made beforehand with its own template
// and profile, gives ERR_DB_EXISTS and keeps both. Eve's path, which starts with .., gives
// ERR_PATH_OUTSIDE_DATA. Nina has no MailFile item and comes back with an empty path. Results
// arrive in the order Ann, Bob, Eve, Nina, which is not the import order. Info reads one field of
// a database's info string, so titles and design classes can be compared as plain strings.
constexpr char kPeople[] = R"({"database": "names.nsf", "documents": [
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme"]},
             {"name": "MailFile", "type": "text", "value": "mail/alee.nsf"}]},
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "textlist", "value": ["CN=Bob Ngata/O=Acme"]},
             {"name": "MailFile", "type": "text", "value": "mail/bngata.nsf"}]},
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "textlist", "value": ["CN=Nina Nomail/O=Acme"]}]},
  {"items": [{"name": "Form", "type": "text", "value": "Person"},
             {"name": "FullName", "type": "textlist", "value": ["CN=Eve Out/O=Acme"]},
             {"name": "MailFile", "type": "text", "value": "../outside.nsf"}]}]})";

std::string Info(const char* path, WORD what) {
    DatabaseGuard db;
    EXPECT_EQ(NSFDbOpen(path, db.out()), NOERROR);
    // Both buffers start zeroed, so if NSFDbInfoParse fills nothing the function returns an empty
    // string.
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoGet(db.get(), info);
    char field[NSF_INFO_SIZE] = {};
    NSFDbInfoParse(info, what, field, sizeof field);
    return field;
}

TEST(MailFiles, EveryPersonGetsOneAndAUsersOwnFileIsNeverTouched) {
    ScratchDir scratch("MailFiles");
    store::json::ImportSummary summary;
    std::string error;
    ASSERT_TRUE(store::json::ImportDatabase(kPeople, scratch.path(), &summary, &error)) << error;
    // Bob's mail file is there already, with his own profile in it.
    ASSERT_EQ(names::CreateMailFile("mail/bngata.nsf", "Bob's", "MyTemplate"), NOERROR);
    {
        DatabaseGuard bob;
        ASSERT_EQ(NSFDbOpen("mail/bngata.nsf", bob.out()), NOERROR);
        // The Owner field set to Bob is the marker that the end of the test reads back to show
        // this file was left alone.
        ASSERT_EQ(NSFProfileSetField(bob.get(), "CalendarProfile", 0, nullptr, 0, "Owner", 0,
                                     TYPE_TEXT, "Bob", 3),
                  NOERROR);
    }

    std::vector<names::MailFileMade> made;
    ASSERT_EQ(names::CreateMailFilesForPeople(names::kMailTemplate85, &made), NOERROR);
    ASSERT_EQ(made.size(), 4u);
    std::vector<std::pair<std::string, STATUS>> got;
    for (const auto& m : made) {
        // Nina's entry has no path, and her status is replaced by NOERROR so the comparison does
        // not depend on what is reported for a person without a MailFile.
        got.emplace_back(m.path, m.path.empty() ? NOERROR : m.status);
    }
    EXPECT_EQ(
        got, (std::vector<std::pair<std::string, STATUS>>{{"mail/alee.nsf", NOERROR},
                                                          {"mail/bngata.nsf", ERR_DB_EXISTS},
                                                          {"../outside.nsf", ERR_PATH_OUTSIDE_DATA},
                                                          {"", NOERROR}}))
        << "directory order: Ann, Bob, Eve, Nina";
    // The new file's title is Ann's abbreviated name, and its design class comes from
    // kMailTemplate85, while Bob's file keeps MyTemplate.
    EXPECT_EQ(Info("mail/alee.nsf", INFOPARSE_TITLE), "Ann Lee/Acme");
    EXPECT_EQ(Info("mail/alee.nsf", INFOPARSE_DESIGN_CLASS), "StdR85Mail");
    EXPECT_EQ(Info("mail/bngata.nsf", INFOPARSE_DESIGN_CLASS), "MyTemplate");
    DatabaseGuard bob;
    ASSERT_EQ(NSFDbOpen("mail/bngata.nsf", bob.out()), NOERROR);
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    // Reading Owner back shows Bob's profile survived; its value arrives in a memory block that
    // the MemoryGuard below takes over.
    EXPECT_EQ(NSFProfileGetField(bob.get(), "CalendarProfile", 0, nullptr, 0, "Owner", 0, &type,
                                 &value, &length),
              NOERROR);
    MemoryGuard pool(value.pool);
    // CloseDirectory runs before the test's locals, including scratch, are destroyed.
    names::CloseDirectory();
}

}  // namespace
}  // namespace zodo::test
