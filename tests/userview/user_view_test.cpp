// The user view: which values a user keeps, the walk over all people, a
// group or one person, the documents and their stamps, and what the mail
// hook loads from them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/cached_lookups.h"
#include "base/note_text.h"
#include "base/output_format.h"
#include "config/signature_cache.h"
#include "entry/exports.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "template/ldap_lookup.h"
#include "template/parser.h"
#include "tests/support/config_fixture.h"
#include "userview/command_list.h"
#include "userview/lookup_cache.h"
#include "userview/user_document.h"
#include "userview/user_view_build.h"
#include "userview/user_view_items.h"

namespace zodo::test {
namespace {

using userview::PopulateResult;

std::string Command(const std::string& name, const std::string& text,
                    const std::string& exclude = "") {
    std::vector<std::string> items = {
        Text("Form", "Command"), Text("CommandName", "(!" + name + "!)"), Text("Command", text)};
    if (!exclude.empty()) {
        items.push_back(Text("ExcludeCacheUser", exclude));
    }
    return Doc(items);
}

std::string Person(const std::string& full, const std::string& address, const std::string& title,
                   const std::string& unid = "") {
    return Doc({Text("Form", "Person"), List("FullName", {full}), Text("InternetAddress", address),
                Text("JobTitle", title)},
               unid);
}

std::string Group(const std::string& name, const std::vector<std::string>& members) {
    return Doc({Text("Form", "Group"), List("ListName", {name}), List("Members", members)});
}

class UserViewTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        AddDirectory(Person("CN=Ann Lee/O=Acme", "ann@acme.example", "Sales lead",
                            "00000000000000000000000000000A01") +
                     "," + Person("CN=Bob Ngata/O=Acme", "bob@acme.example", "Support") + "," +
                     Person("CN=Chen Wei/O=Acme", "chen@acme.example", "Finance") + "," +
                     Group("Sales", {"CN=Ann Lee/O=Acme"}) + "," +
                     Group("Everyone", {"Sales", "CN=Bob Ngata/O=Acme"}));
        // Ann and Bob get "Staff"; Chen no configuration.
        AddConfig(Doc({Text("Form", "Configuration"), Text("ConfigName", "Staff"),
                       Text("SignatureType", "Group"), Text("GroupName", "Everyone"),
                       Number("SortNumber", 1)}));
    }

    void AddCommands(const std::string& documents) { AddConfig(documents); }

    // The user document of `user` (canonical name), or a null handle.
    notes::NOTEHANDLE UserDoc(const std::string& user) {
        doc_ = notes::NoteGuard();
        const ConfigViewRead read = ReadByKey(ConfigDb(), "UserCheckLog", user.c_str());
        if (read.note_ids.empty()) {
            return {};
        }
        EXPECT_EQ(notes::NSFNoteOpen(ConfigDb(), read.note_ids.front(), 0, doc_.out()),
                  notes::NOERROR);
        return doc_.get();
    }
    std::string Item(notes::NOTEHANDLE note, const char* item) {
        icu::UnicodeString text;
        if (!ReadItemText(note, item, text)) {
            return "<absent>";
        }
        return ToUtf8(text);
    }
    int Documents() {
        return static_cast<int>(ReadWholeView(ConfigDb(), "UserCheckLog").note_ids.size());
    }

    // `text` expanded for a mail from `from` in `format`, with the
    // sender's user view loaded or without it.
    std::string Expand(const std::string& from, const std::string& text, OutputFormat format,
                       bool with_view, PopulateResult* result = nullptr) {
        notes::NSFItemSetText(Mail(), "From", from.c_str(), notes::MAXWORD);
        notes::NSFItemSetText(Mail(), "Subject", "Quarterly figures", notes::MAXWORD);
        CachedLookups cache;
        LDAPLookup ldap;
        if (with_view) {
            const PopulateResult r =
                userview::PopulateLookupCache(ConfigDb(), SenderOf(from), cache);
            if (result != nullptr) {
                *result = r;
            }
        }
        icu::UnicodeString expanded = icu::UnicodeString::fromUTF8(text);
        FINDCOMMAND(&cache, Mail(), expanded, format, nullptr, &ldap);
        return ToUtf8(expanded);
    }
    static std::string SenderOf(const std::string& from) {
        if (from.find("ann@") != std::string::npos)
            return "CN=Ann Lee/O=Acme";
        if (from.find("bob@") != std::string::npos)
            return "CN=Bob Ngata/O=Acme";
        return "CN=Chen Wei/O=Acme";
    }

    notes::NoteGuard doc_;
};

// Which commands a user keeps: only values that are the user's own and
// come out the same wherever the tag stands.
TEST_F(UserViewTest, KeepsOnlyTheSendersOwnValues) {
    AddCommands(
        Command("Name", R"tag((!formula text="@Name([CN]; {(!username!)})" !))tag") + "," +
        Command("Title", R"tag((!namelookup view=$Users key="(!username!)" field=JobTitle !))tag") +
        "," + Command("Plain", "Kind regards") + "," + Command("Subj", "(!field name=Subject !)") +
        "," + Command("FromField", R"tag((!formula text="@Name([CN]; From)" !))tag") + "," +
        Command("Year", R"tag((!formula text="@Text(@Year(@Today))" !))tag") + "," +
        Command(
            "Lines",
            R"tag((!namelookup view=$Users key="(!username!)" field=FullName list=crlf !))tag") +
        "," + Command("Amp", "R&D") + "," + Command("Excluded", "x", "1") + "," +
        Command("Kept0", "y", "0") + "," +
        Command("Missing", "(!dblookup db=nothere.nsf view=V key=k field=f !)") + "," +
        Command("Member", R"tag((!groupmember name="(!username!)" group=Sales !))tag") + "," +
        Command("Internal", "(!intext type=INT !)") + "," + Command("Odd name", "z"));

    const userview::CommandList list = userview::BuildCacheableCommandList(ConfigDb());
    EXPECT_EQ(list.found, 14);
    std::vector<std::string> names;
    for (const auto& c : list.commands) {
        names.push_back(ToUtf8(c.name));
    }
    // "Excluded" asks not to be kept; "Odd name" cannot be an item name.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Amp", "FromField", "Internal", "Kept0", "Lines", "Member",
                                        "Missing", "Name", "Plain", "Subj", "Title", "Year"}));

    const userview::UserViewBuildResult result = userview::BuildUserView("CN=Ann Lee/O=Acme");
    EXPECT_TRUE(result.ran);
    EXPECT_EQ(result.people, 1);
    EXPECT_EQ(result.saved, 1);
    notes::NOTEHANDLE doc = UserDoc("CN=Ann Lee/O=Acme");
    ASSERT_NE(doc, notes::NOTEHANDLE{});
    const struct {
        const char* item;
        const char* value;
    } cases[] = {
        {"lookup_Name", "Ann Lee"},       {"lookup_Title", "Sales lead"},
        {"lookup_Plain", "Kind regards"}, {"lookup_Kept0", "y"},
        {"lookup_Subj", "<absent>"},      {"lookup_FromField", "<absent>"},
        {"lookup_Year", "<absent>"},      {"lookup_Lines", "<absent>"},
        {"lookup_Amp", "<absent>"},       {"lookup_Excluded", "<absent>"},
        {"lookup_Missing", "<absent>"},   {"lookup_Member", "<absent>"},
        {"lookup_Internal", "<absent>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Item(doc, c.item), c.value) << c.item;
    }
    EXPECT_EQ(Item(doc, "Form"), "UserCheckLog");
    EXPECT_EQ(Item(doc, "From"), "CN=Ann Lee/O=Acme");
    EXPECT_EQ(Item(doc, "MAIL_SIG_CONFIGNAME"), "Staff");

    // The signature is the same with the view as without, in every format.
    const std::string text =
        "(!Name!)|(!Title!)|(!Plain!)|(!Subj!)|(!FromField!)|(!Lines!)|(!Amp!)|(!Kept0!)|"
        "(!Member!)|(!name!)";
    for (OutputFormat format : {kOutputHtml, kOutputPlainText, kOutputValue}) {
        PopulateResult loaded = PopulateResult::kFailed;
        EXPECT_EQ(Expand("Ann Lee <ann@acme.example>", text, format, true, &loaded),
                  Expand("Ann Lee <ann@acme.example>", text, format, false))
            << format;
        EXPECT_EQ(loaded, PopulateResult::kLoaded);
    }
}

// At mail time a value of the view answers its tag: the command itself
// does not run.
TEST_F(UserViewTest, TheViewAnswersTheTag) {
    AddCommands(
        Command("Title", R"tag((!namelookup view=$Users key="(!username!)" field=JobTitle !))tag"));
    userview::BuildUserView("CN=Ann Lee/O=Acme");
    notes::NOTEHANDLE doc = UserDoc("CN=Ann Lee/O=Acme");
    ASSERT_NE(doc, notes::NOTEHANDLE{});
    notes::NSFItemSetText(doc, "lookup_Title", "from the view", notes::MAXWORD);
    ASSERT_EQ(notes::NSFNoteUpdate(doc, 0), notes::NOERROR);
    EXPECT_EQ(Expand("ann@acme.example", "<p>(!Title!)</p>", kOutputHtml, true),
              "<p>from the view</p>");
    EXPECT_EQ(Expand("ann@acme.example", "<p>(!Title!)</p>", kOutputHtml, false),
              "<p>Sales lead</p>");
}

// A document that is missing or was built from another state is not used:
// the look-ups run as without the view.
TEST_F(UserViewTest, MissingAndStaleDocumentsAreNotUsed) {
    AddCommands(
        Command("Title", R"tag((!namelookup view=$Users key="(!username!)" field=JobTitle !))tag"));
    PopulateResult result = PopulateResult::kLoaded;
    EXPECT_EQ(Expand("ann@acme.example", "(!Title!)", kOutputValue, true, &result), "Sales lead");
    EXPECT_EQ(result, PopulateResult::kNoDocument);

    userview::BuildUserView("");
    EXPECT_EQ(Expand("ann@acme.example", "(!Title!)", kOutputValue, true, &result), "Sales lead");
    EXPECT_EQ(result, PopulateResult::kLoaded);

    // Ann's directory entry changes: her document is stale, Bob's is not.
    AddDirectory(Person("CN=Ann Lee/O=Acme", "ann@acme.example", "Head of Sales",
                        "00000000000000000000000000000A01"));
    EXPECT_EQ(Expand("ann@acme.example", "(!Title!)", kOutputValue, true, &result),
              "Head of Sales");
    EXPECT_EQ(result, PopulateResult::kStale);
    EXPECT_EQ(Expand("bob@acme.example", "(!Title!)", kOutputValue, true, &result), "Support");
    EXPECT_EQ(result, PopulateResult::kLoaded);

    // A full run rebuilds exactly Ann's document.
    const userview::UserViewBuildResult again = userview::BuildUserView("");
    EXPECT_EQ(again.people, 3);
    EXPECT_EQ(again.saved, 1);
    EXPECT_EQ(Expand("ann@acme.example", "(!Title!)", kOutputValue, true, &result),
              "Head of Sales");
    EXPECT_EQ(result, PopulateResult::kLoaded);

    // A changed command makes every document stale until the next build.
    AddCommands(Command("Other", "text"));
    EXPECT_EQ(Expand("bob@acme.example", "(!Title!)", kOutputValue, true, &result), "Support");
    EXPECT_EQ(result, PopulateResult::kStale);

    // A document without stamps (made by hand) is never used.
    notes::NOTEHANDLE doc = UserDoc("CN=Chen Wei/O=Acme");
    ASSERT_NE(doc, notes::NOTEHANDLE{});
    notes::NSFItemDelete(doc, "UserViewPerson", 0);
    notes::NSFNoteUpdate(doc, 0);
    userview::BuildUserView("CN=Bob Ngata/O=Acme");
    EXPECT_EQ(Expand("chen@acme.example", "(!Title!)", kOutputValue, true, &result), "Finance");
    EXPECT_EQ(result, PopulateResult::kStale);
}

// A value looked up in another database follows that database: once it
// changed, the document is not used (the look-up runs) until it is built
// again. A value read from another person's directory entry follows the
// whole directory.
TEST_F(UserViewTest, AValueFromAnotherDatabaseFollowsIt) {
    const auto desk = [&](const std::string& phone) {
        Import(
            R"({"database": "lookup/desk.nsf", "views": [{"name": "ByKey", "selection": {"forms": ["Desk"]}, "columns": [{"item": "Key", "sort": "ascending"}]}], "documents": [)" +
            Doc({Text("Form", "Desk"), Text("Key", "desk"), Text("Phone", phone)},
                "00000000000000000000000000000D01") +
            "]}");
    };
    desk("111");
    AddCommands(
        Command("Desk", "(!dblookup db=lookup/desk.nsf view=ByKey key=desk field=Phone !)") + "," +
        Command("Boss",
                R"tag((!namelookup view=$Users key="CN=Bob Ngata/O=Acme" field=JobTitle !))tag") +
        "," +
        Command("Title", R"tag((!namelookup view=$Users key="(!username!)" field=JobTitle !))tag"));
    // A database that changes while the build looks it up (here: views
    // indexed by their first look-up) gives no values to keep; and the
    // store keeps times in hundredths of a second, so a change in the
    // hundredth the build starts in counts as one during it.
    Expand("ann@acme.example", "(!Desk!) (!Boss!)", kOutputValue, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    userview::BuildUserView("CN=Ann Lee/O=Acme");
    notes::NOTEHANDLE doc = UserDoc("CN=Ann Lee/O=Acme");
    ASSERT_NE(doc, notes::NOTEHANDLE{});
    EXPECT_EQ(Item(doc, "lookup_Desk"), "111");
    EXPECT_EQ(Item(doc, "lookup_Boss"), "Support");
    const std::string databases = Item(doc, "UserViewDatabases");
    EXPECT_NE(databases.find(" lookup/desk.nsf"), std::string::npos) << databases;
    EXPECT_NE(databases.find(" names.nsf"), std::string::npos) << databases;

    PopulateResult result = PopulateResult::kNoDocument;
    EXPECT_EQ(Expand("ann@acme.example", "(!Desk!)", kOutputValue, true, &result), "111");
    EXPECT_EQ(result, PopulateResult::kLoaded);

    // The hook looks at a database's time at most once a second.
    desk("222");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(Expand("ann@acme.example", "(!Desk!)", kOutputValue, true, &result), "222");
    EXPECT_EQ(result, PopulateResult::kStale);

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    userview::BuildUserView("CN=Ann Lee/O=Acme");
    EXPECT_EQ(Expand("ann@acme.example", "(!Desk!)", kOutputValue, true, &result), "222");
    EXPECT_EQ(result, PopulateResult::kLoaded);

    // A user whose values read only their own entry does not follow the
    // directory: Bob's document stays in use when Ann's entry changes.
    userview::BuildUserView("CN=Bob Ngata/O=Acme");
    notes::NOTEHANDLE bob = UserDoc("CN=Bob Ngata/O=Acme");
    ASSERT_NE(bob, notes::NOTEHANDLE{});
    EXPECT_EQ(Item(bob, "UserViewDatabases").find("names.nsf"), std::string::npos);
}

// All people, a group with its nested groups, one person; nothing saved
// when nothing changed.
TEST_F(UserViewTest, AllGroupOrOnePerson) {
    AddCommands(Command("Plain", "Kind regards"));
    const struct {
        const char* name;
        int people;
    } cases[] = {{"CN=Bob Ngata/O=Acme", 1}, {"Sales", 1}, {"Everyone", 2}, {"", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const userview::UserViewBuildResult result = userview::BuildUserView(c.name);
        EXPECT_EQ(result.people, c.people);
    }
    EXPECT_EQ(Documents(), 3);

    notes::NOTEHANDLE doc = UserDoc("CN=Bob Ngata/O=Acme");
    ASSERT_NE(doc, notes::NOTEHANDLE{});
    notes::TIMEDATE stamp;
    ASSERT_TRUE(notes::NSFItemGetTime(doc, "TimeStamp", &stamp));
    const userview::UserViewBuildResult again = userview::BuildUserView("");
    EXPECT_EQ(again.people, 3);
    EXPECT_EQ(again.saved, 0);
    doc = UserDoc("CN=Bob Ngata/O=Acme");
    notes::TIMEDATE later;
    ASSERT_TRUE(notes::NSFItemGetTime(doc, "TimeStamp", &later));
    EXPECT_EQ(later, stamp);

    // The documents are found without regard to letter case of the name.
    EXPECT_NE(UserDoc("cn=bob ngata/o=acme"), notes::NOTEHANDLE{});
    EXPECT_EQ(userview::BuildUser_CleanUserView(ConfigDb()), 3);
    EXPECT_EQ(Documents(), 0);
}

// Groups that contain each other are walked once; a chain deeper than the
// limit stops with the message.
TEST_F(UserViewTest, GroupCyclesAndDepth) {
    AddCommands(Command("Plain", "Kind regards"));
    AddDirectory(Group("Loop A", {"Loop B", "CN=Chen Wei/O=Acme"}) + "," +
                 Group("Loop B", {"Loop A"}));
    const std::string out = Console([] {
        const userview::UserViewBuildResult result = userview::BuildUserView("Loop A");
        EXPECT_EQ(result.people, 1);
    });
    EXPECT_EQ(Documents(), 1);

    std::string chain;
    for (int i = 0; i < 42; ++i) {
        chain +=
            (i ? "," : "") + Group("Level" + std::to_string(i), {"Level" + std::to_string(i + 1)});
    }
    AddDirectory(chain + "," + Group("Level42", {"CN=Ann Lee/O=Acme"}));
    const std::string deep = Console([] { userview::BuildUserView("Level0"); });
    EXPECT_NE(deep.find("BuildUser_DoSelection possible recusion on 'Level41' exiting."),
              std::string::npos);
    EXPECT_EQ(Documents(), 1);
}

// RestrictUserCache: a user without a configuration gets no document. The
// export runs with the server configuration's settings.
TEST_F(UserViewTest, RestrictUserCache) {
    AddCommands(Command("Plain", "Kind regards"));
    for (const char* restrict : {"", "1"}) {
        SCOPED_TRACE(restrict);
        userview::BuildUser_CleanUserView(ConfigDb());
        AddConfig(Doc({Text("Form", "ServerConfig"), Text("ServerName", "*"),
                       Text("RestrictUserCache", restrict)},
                      "00000000000000000000000000000C01"));
        BuildUserView(nullptr, 0);
        EXPECT_EQ(Documents(), * restrict ? 2 : 3);
        notes::NOTEHANDLE chen = UserDoc("CN=Chen Wei/O=Acme");
        if (*restrict) {
            EXPECT_EQ(chen, notes::NOTEHANDLE{});
        } else {
            ASSERT_NE(chen, notes::NOTEHANDLE{});
            EXPECT_EQ(Item(chen, "MAIL_SIG_CONFIGNAME"), "");
            EXPECT_EQ(Item(chen, "lookup_Plain"), "Kind regards");
        }
    }
}

// Nothing to keep: no command, or every command excluded.
TEST_F(UserViewTest, NoCommandsNoRun) {
    AddCommands(Command("Excluded", "x", "1"));
    const std::string out = Console([] { EXPECT_FALSE(userview::BuildUserView("").ran); });
    EXPECT_NE(out.find("User Lookup Cache - Found 1 commands"), std::string::npos);
    EXPECT_NE(out.find("BuildUser_LoopThroughNames - there are no lookups to process"),
              std::string::npos);
    EXPECT_EQ(Documents(), 0);
}

// Progress every tenth of the people, with the share actually done.
TEST_F(UserViewTest, ProgressOfAFullRun) {
    AddCommands(Command("Plain", "Kind regards"));
    std::string people;
    for (int i = 0; i < 7; ++i) {
        people += "," + Person("CN=Extra " + std::to_string(i) + "/O=Acme",
                               "extra" + std::to_string(i) + "@acme.example", "Staff");
    }
    AddDirectory(people.substr(1));
    const std::string out = Console([] { userview::BuildUserView(""); });
    EXPECT_NE(out.find("Build User View: Processing 10 "), std::string::npos);
    EXPECT_NE(out.find("Build User View: Processed 2 out of 10 (20%)"), std::string::npos);
    EXPECT_NE(out.find("Build User View: Processed 10 out of 10 (100%)"), std::string::npos);
    EXPECT_NE(out.find("Build User View: Completed Processing of 10 "), std::string::npos);
}

}  // namespace
}  // namespace zodo::test
