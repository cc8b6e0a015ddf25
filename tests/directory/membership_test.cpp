// Group membership, wildcards, recipients and the two membership caches.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "directory/directory_watch.h"
#include "directory/group_cache.h"
#include "directory/membership.h"
#include "directory/user_configuration_cache.h"
#include "platform/ini.h"
#include "platform/time.h"
#include "settings/metadata.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// These helpers build the JSON for a Person document and a Group document, which the directory and
// config fixtures take comma-joined.
std::string Person(const std::string& name) {
    return Doc({Text("Form", "Person"), List("FullName", {name})});
}
std::string Group(const std::string& name, const std::vector<std::string>& members) {
    return Doc({Text("Form", "Group"), List("ListName", {name}), List("Members", members)});
}

// The depth counter starts at 0 and must be 0 again after the call. This proves every nesting
// level entered is also left, including on early returns.
bool InGroup(const char16_t* group, const char16_t* user, GroupCache* cache = nullptr) {
    int depth = 0;
    const bool answer = ISUSERINGROUP(group, user, depth, cache);
    EXPECT_EQ(depth, 0);
    return answer;
}

using MembershipTest = ConfigTest;

// Ann sits in G40 and is found within the limit. Bob is only in G41, one level past it, so the
// search logs the 40-level limit and answers false.
TEST_F(MembershipTest, NestedGroupsAreFollowedFortyLevelsDeep) {
    // G1 holds G2 ... G40 holds G41; Ann is in G40 and G41, Bob only in G41.
    std::string docs = Person("Ann Lee/Acme") + "," + Person("Bob Roe/Acme");
    for (int level = 1; level <= 41; ++level) {
        std::vector<std::string> members = {"Filler " + std::to_string(level)};
        if (level < 41) {
            members.push_back("G" + std::to_string(level + 1));
        }
        if (level >= 40) {
            members.push_back("Ann Lee/Acme");
        }
        if (level == 41) {
            members.push_back("Bob Roe/Acme");
        }
        docs += "," + Group("G" + std::to_string(level), members);
    }
    AddDirectory(docs);
    EXPECT_TRUE(InGroup(u"G1", u"Ann Lee/Acme"));
    bool bob = true;
    const std::string console = Console([&] { bob = InGroup(u"G1", u"bob roe/acme"); });
    EXPECT_FALSE(bob);
    EXPECT_NE(console.find("ISUSERINGROUP-MAXIMUM Depth reached(40)"), std::string::npos);
    // Starting from G2 moves the whole chain up one level, so G41 now falls within the limit and
    // Bob is found.
    EXPECT_TRUE(InGroup(u"G2", u"Bob Roe/Acme"));
    // An empty group, an empty user and an unknown group all answer false without any error.
    EXPECT_FALSE(InGroup(u"", u"Bob Roe/Acme"));
    EXPECT_FALSE(InGroup(u"G2", u""));
    EXPECT_FALSE(InGroup(u"No Such Group", u"Bob Roe/Acme"));
}

// A and B hold each other, so the search must stop at groups it has already seen. The member "y"
// matches the user "Y", so member names compare ignoring case.
TEST_F(MembershipTest, GroupsThatHoldEachOtherEnd) {
    AddDirectory(Group("A", {"B", "x"}) + "," + Group("B", {"A", "y"}));
    EXPECT_FALSE(InGroup(u"A", u"Ann"));
    EXPECT_TRUE(InGroup(u"A", u"Y"));
}

TEST_F(MembershipTest, DiamondNestingIsWalkedOncePerGroup) {
    // Forty levels of two groups each; every group holds both groups of the
    // next level, so the plain walk would visit 2^40 paths.
    std::string docs;
    // This builds 80 groups, L1 to R40. Only R40 holds Deep User, and only the level-40 groups
    // hold Member 40.
    for (int level = 1; level <= 40; ++level) {
        for (const char* side : {"L", "R"}) {
            std::vector<std::string> members = {"Member " + std::to_string(level)};
            if (level < 40) {
                members.push_back("L" + std::to_string(level + 1));
                members.push_back("R" + std::to_string(level + 1));
            } else if (*side == 'R') {
                members.push_back("Deep User");
            }
            docs += (docs.empty() ? "" : ",") + Group(side + std::to_string(level), members);
        }
    }
    AddDirectory(docs);
    const auto start = std::chrono::steady_clock::now();
    // A failed search must still finish, and it can only do so by visiting each of the 80 groups
    // at most once.
    EXPECT_FALSE(InGroup(u"L1", u"Nobody"));
    EXPECT_TRUE(InGroup(u"L1", u"Deep User"));
    // From R2, both L40 and R40 are reachable, and each has Member 40.
    EXPECT_TRUE(InGroup(u"R2", u"Member 40"));
    // Generous: the exponential walk would take longer than the universe.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(MembershipTest, WildcardsDropThePatternsFirstCharacter) {
    struct Case {
        const char16_t* pattern;
        const char16_t* user;
        bool match;
    } cases[] = {
        {u"*/O=Acme", u"CN=Ann Lee/O=acme", true}, {u"O=Acme*", u"CN=Ann Lee/O=acme", false},
        {u"*/Acme", u"Ann Lee/Sales/Acme", true},  {u"*", u"anyone", true},
        {u"Ann Lee/Acme", u"ann lee/acme", true},  {u"Ann Lee/Acme", u"Ann Lee/Acme/NZ", false},
        {u"X*/Acme", u"Ann Lee/Acme", false},  // drops the X, keeps the star
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUserAndWildCard(c.pattern, c.user), c.match)
            << Utf8(c.pattern) << " / " << Utf8(c.user);
    }
}

// "Bob Roe/Acme@AcmeDomain" matches the member "Bob Roe/Acme" once its @AcmeDomain is removed.
// CopyTo is unset, so asking about it finds no recipient.
TEST_F(MembershipTest, RecipientsAreTestedWithoutTheirDomain) {
    AddDirectory(Group("Partners", {"ann@partner.example", "Bob Roe/Acme"}));
    SetList("SendTo", {"carl@else.example", "Bob Roe/Acme@AcmeDomain"});
    EXPECT_TRUE(IsAnyRecipientInGroup(Mail(), u"Partners", "SendTo"));
    SetList("SendTo", {"carl@else.example"});
    EXPECT_FALSE(IsAnyRecipientInGroup(Mail(), u"Partners", "SendTo"));
    EXPECT_FALSE(IsAnyRecipientInGroup(Mail(), u"Partners", "CopyTo"));
}

// Everyone contains Ann only through Sales, so the list must hold groups reached by nesting as
// well as direct ones.
TEST_F(MembershipTest, NamesListHoldsTheUsersGroups) {
    AddDirectory(Person("CN=Ann Lee/O=Acme") + "," + Group("Sales", {"Ann Lee/Acme"}) + "," +
                 Group("Everyone", {"Sales"}));
    std::vector<icu::UnicodeString> names;
    ASSERT_TRUE(LoadUsersGroups(u"Ann Lee/Acme", names));
    std::vector<std::string> texts;
    for (const auto& n : names) {
        texts.push_back(Utf8(n));
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sales"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Everyone"), texts.end());
}

// The two OtherDomains documents have keys that differ only in case, and both lists are read,
// giving two domains besides the server's.
TEST_F(MembershipTest, OtherDomainsAndTheServersDomainAreInternal) {
    ASSERT_EQ(notes::OSSetEnvironmentVariable("Domain", "acme.example"), notes::NOERROR);
    AddConfig(Doc({Text("Form", "Metadata"), Text("Key", "OtherDomains"),
                   List("MetaList", {"partner.example"})}) +
              "," +
              Doc({Text("Form", "Metadata"), Text("Key", "otherdomains"),
                   List("MetaList", {"Sister.Example"})}));
    EXPECT_EQ(GETMETADATA(ConfigDb(), "OtherDomains").size(), 2u);
    // Mode 0 asks whether some recipient is external, and mode 1 whether all are internal; an
    // empty list answers true to both. A Notes name without @ is internal, a trailing ">" is
    // ignored, domain case does not matter, and a subdomain such as sub.acme.example is external.
    struct Case {
        std::vector<std::string> recipients;
        bool some_external, all_internal;
    } cases[] = {
        {{}, true, true},
        {{"ann@ACME.example", "bob@partner.EXAMPLE", "Carl Doe/Acme"}, false, true},
        {{"eve@sister.example>"}, false, true},
        {{"ann@acme.example", "zed@outside.example"}, true, false},
        {{"zed@outside.example"}, true, false},
        {{"zed@sub.acme.example"}, true, false},
    };
    for (const Case& c : cases) {
        SetList("Recipients", c.recipients);
        EXPECT_EQ(ISANYRECIPIENTINTEXT(ConfigDb(), Mail(), 0), c.some_external)
            << testing::PrintToString(c.recipients);
        EXPECT_EQ(ISANYRECIPIENTINTEXT(ConfigDb(), Mail(), 1), c.all_internal)
            << testing::PrintToString(c.recipients);
    }
}

// This returns start moved forward by the given hundredths of a second, so 6000 is 60 s.
notes::TIMEDATE At(const notes::TIMEDATE& start, int hundredths) {
    notes::TIMEDATE t = start;
    notes::TimeDateAdjust(&t, hundredths, 0, 0, 0, 0, 0, 0);
    return t;
}

// The lifetime is 1 minute. The false answer cached at start survives the directory change up to
// 6000 hundredths. At 6001 it has expired, the directory is asked again, and the refreshed entry
// replaces the old one with its hit count back at 0.
TEST_F(MembershipTest, GroupCacheEntriesLastTheirMinuteAndNoLonger) {
    AddDirectory(Person("Ann Lee/Acme"));
    notes::TIMEDATE start;
    notes::OSCurrentTIMEDATE(&start);
    GroupCache cache;
    EXPECT_FALSE(cache.IsGroup("Sales", 1, start));
    AddDirectory(Group("Sales", {"Ann Lee/Acme"}));  // the directory changes
    EXPECT_FALSE(cache.IsGroup("Sales", 1, At(start, 3000)));
    EXPECT_FALSE(cache.IsGroup("Sales", 1, At(start, 6000)));  // the last valid moment
    EXPECT_TRUE(cache.IsGroup("Sales", 1, At(start, 6001)));   // asked again
    ASSERT_EQ(cache.Count(), 1u);
    EXPECT_TRUE(cache.Snapshot()[0].is_group);
    EXPECT_EQ(cache.Snapshot()[0].hits, 0u);  // refreshed
}

TEST_F(MembershipTest, UserConfigurationEntriesExpireAndAreRefreshed) {
    notes::TIMEDATE start;
    notes::OSCurrentTIMEDATE(&start);
    UserConfigurationCache cache;
    EXPECT_FALSE(cache.GetValid(u"Ann", start).has_value());
    cache.Store(u"Ann", u"Sales", 1, start);
    // An existing unexpired entry matching the name without regard to case is kept, so "Sales"
    // survives this Store.
    cache.Store(u"ANN", u"Other", 1, At(start, 100));  // still valid: left alone
    EXPECT_EQ(Utf8(*cache.GetValid(u"aNN", At(start, 6000))), "Sales");
    EXPECT_FALSE(cache.GetValid(u"Ann", At(start, 6001)).has_value());
    // An empty configuration is cached as a real answer meaning no configuration, which differs
    // from nullopt meaning nothing is cached.
    cache.Store(u"Ann", u"", 1, At(start, 6001));  // no configuration any more
    const auto again = cache.GetValid(u"Ann", At(start, 6002));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->isEmpty());
    EXPECT_EQ(cache.Count(), 1u);
}

// Sales holds Team and Team holds Bob, so Ann is in neither.
TEST_F(MembershipTest, MembershipAnswersAreCachedOnlyWhenSwitchedOn) {
    AddDirectory(Person("Ann Lee/Acme") + "," + Group("Sales", {"Team"}) + "," +
                 Group("Team", {"Bob"}));
    GroupCache cache;
    EXPECT_FALSE(InGroup(u"Sales", u"Ann Lee/Acme", &cache));
    EXPECT_EQ(cache.Count(), 0u);  // caching off: the cache is not touched
    ServerOptions options;
    options.cache_groups_and_users = true;
    SetServerOptions(options);
    // With caching on, both answers on the way are stored: whether Team is a group and whether Bob
    // is one.
    EXPECT_FALSE(InGroup(u"Sales", u"Ann Lee/Acme", &cache));
    EXPECT_EQ(cache.Count(), 2u);                              // is Team a group, is Bob a group
    AddDirectory(Group("Team", {"Ann Lee/Acme"}));             // a second Team document
    EXPECT_FALSE(InGroup(u"Sales", u"Ann Lee/Acme", &cache));  // from the cache
    SetServerOptions(ServerOptions{});
    // With caching off the stored answers are skipped, so the directory is read fresh and now
    // yields Ann through Team.
    EXPECT_TRUE(InGroup(u"Sales", u"Ann Lee/Acme", &cache));
}

// Someone removed from a group must not keep the old answer for the
// cache's hours: a change to the directory empties both membership caches
// at the first look more than kDirectoryCheckSeconds after it.
TEST_F(MembershipTest, DirectoryChangeEmptiesTheMembershipCaches) {
    // Every version of this group uses the same key, so a later call replaces the group's members.
    // That is how Ann leaves.
    const auto excluded = [](const std::string& members) {
        return R"({"key": "group/excluded", "items": [
            {"name": "Form", "type": "text", "value": "Group"},
            {"name": "ListName", "type": "textlist", "value": ["Excluded"]},
            {"name": "Members", "type": "textlist", "value": [)" +
               members + "]}]}";
    };
    AddDirectory(Person("Ann Lee/Acme") + "," + excluded(R"("Staff", "Ann Lee/Acme")"));
    ServerOptions options;
    options.cache_groups_and_users = true;
    SetServerOptions(options);
    // After the reset, the first look only records the directory's state and reports no change.
    ResetDirectoryWatch();
    GroupCache groups;
    UserConfigurationCache users;
    // This waits just past kDirectoryCheckSeconds, so the next look is allowed to compare the
    // directory again.
    const auto wait_out_the_bound = [] {
        std::this_thread::sleep_for(std::chrono::seconds(kDirectoryCheckSeconds) +
                                    std::chrono::milliseconds(100));
    };
    EXPECT_FALSE(ForgetMembershipIfDirectoryChanged(groups, users));  // the first look
    EXPECT_TRUE(InGroup(u"Excluded", u"Ann Lee/Acme", &groups));
    // The entry is stored for 720 minutes, so only the directory check could remove it within this
    // test.
    users.Store(u"Ann Lee/Acme", u"", 720);
    ASSERT_GT(groups.Count(), 0u);

    AddDirectory(excluded(R"("Staff")"));                             // Ann leaves the group
    // Too soon after the previous look, nothing is compared, so the stale true answer stays
    // cached.
    EXPECT_FALSE(ForgetMembershipIfDirectoryChanged(groups, users));  // looked just now
    EXPECT_TRUE(InGroup(u"Excluded", u"Ann Lee/Acme", &groups));      // the old answer

    wait_out_the_bound();
    EXPECT_TRUE(ForgetMembershipIfDirectoryChanged(groups, users));
    EXPECT_EQ(groups.Count(), 0u);
    EXPECT_EQ(users.Count(), 0u);
    EXPECT_FALSE(InGroup(u"Excluded", u"Ann Lee/Acme", &groups));

    // A deletion is a change too; no change is none.
    wait_out_the_bound();
    // This result is not checked. The look that follows, with no change in between, must answer
    // false.
    ForgetMembershipIfDirectoryChanged(groups, users);
    wait_out_the_bound();
    EXPECT_FALSE(ForgetMembershipIfDirectoryChanged(groups, users));
    {
        // This adds a Person note and lets two looks pass over it, so that the deletion afterwards
        // is the only change the final look can see.
        notes::DatabaseGuard names;
        ASSERT_EQ(notes::NSFDbOpen("names.nsf", names.out()), notes::NOERROR);
        notes::NoteGuard extra;
        ASSERT_EQ(notes::NSFNoteCreate(names.get(), extra.out()), notes::NOERROR);
        notes::NSFItemSetText(extra.get(), "Form", "Person", notes::MAXWORD);
        ASSERT_EQ(notes::NSFNoteUpdate(extra.get(), 0), notes::NOERROR);
        wait_out_the_bound();
        ForgetMembershipIfDirectoryChanged(groups, users);
        wait_out_the_bound();
        ForgetMembershipIfDirectoryChanged(groups, users);
        notes::NOTE_INFO info;
        // The delete call needs the note id, which is taken from the note's info.
        notes::NSFNoteGetInfo(extra.get(), &info);
        ASSERT_EQ(notes::NSFNoteDelete(names.get(), info.NoteID, 0), notes::NOERROR);
    }
    wait_out_the_bound();
    EXPECT_TRUE(ForgetMembershipIfDirectoryChanged(groups, users));
}

}  // namespace
}  // namespace zodo::test
