// Names lists: the user's name forms and every group holding them.
#include <algorithm>

#include "tests/notes/names/directory_fixture.h"

namespace {

using namespace notes;
using zodo::test::DirectoryTest;

using NamesListTest = DirectoryTest;

// Builds people and groups, then checks NamesList. The user's name forms come first, starting with
// the directory's canonical spelling and its abbreviation, and every group that names any of them
// follows, whether it does so directly or through other groups. Members match by canonical,
// abbreviated, alternate, short or internet form regardless of case. Each name appears once, group
// cycles end the walk, and 61 levels of nesting are followed.
bool Has(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST_F(NamesListTest, NameFormsComeFirstThenNestedGroups) {
    Person({"CN=Ann Lee/O=Acme", "Annie Lee"}, "alee", "ann@acme.example");
    Person({"CN=Bob Fox/O=Acme"}, "bfox");
    Group({"Sales"}, {"Ann Lee/Acme"});                // abbreviated member
    Group({"Staff"}, {"sales", "CN=Bob Fox/O=Acme"});  // group member, other case
    Group({"Everyone"}, {"Staff"});
    Group({"Web Users"}, {"ann@acme.example"});  // by internet address
    Group({"Alumni"}, {"Annie Lee"});            // by alternate name
    Group({"Bob Only"}, {"Bob Fox/Acme"});

    const auto list = NamesList("ann lee/acme");
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0], "CN=Ann Lee/O=Acme");  // the directory's spelling
    EXPECT_EQ(list[1], "Ann Lee/Acme");
    // Sales is reached through the abbreviated member, Staff through its lower-case sales member,
    // Everyone through Staff, Web Users through the internet address and Alumni through the
    // alternate name.
    for (const char* name : {"CN=Ann Lee/O=Acme", "Annie Lee", "alee", "ann@acme.example", "Sales",
                             "Staff", "Everyone", "Web Users", "Alumni"}) {
        EXPECT_TRUE(Has(list, name)) << name;
    }
    // Bob Only names just Bob, who shares no name form with Ann.
    EXPECT_FALSE(Has(list, "Bob Only"));
    // Names are listed once, whatever their case.
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const std::string& n) { return n == "Sales" || n == "sales"; }),
              1);
    // Groups follow the name forms: the first group comes after "alee".
    const auto alee = std::find(list.begin(), list.end(), "alee");
    const auto sales = std::find(list.begin(), list.end(), "Sales");
    EXPECT_LT(alee - list.begin(), sales - list.begin());
}

TEST_F(NamesListTest, GroupsThatContainEachOtherEndTheWalk) {
    Person({"CN=Ann Lee/O=Acme"}, "alee");
    // Loop A to C form a cycle and Self holds itself, yet the call returns and each group is
    // listed exactly once.
    Group({"Loop A"}, {"Loop B", "alee"});
    Group({"Loop B"}, {"Loop C"});
    Group({"Loop C"}, {"Loop A", "Loop B"});
    Group({"Self"}, {"Self", "CN=Ann Lee/O=Acme"});
    const auto list = NamesList("alee");
    for (const char* name : {"Loop A", "Loop B", "Loop C", "Self"}) {
        EXPECT_EQ(std::count(list.begin(), list.end(), name), 1) << name;
    }
}

TEST_F(NamesListTest, DeepNestingIsFollowedToTheEnd) {
    Person({"CN=Ann Lee/O=Acme"});
    Group({"Level 0"}, {"Ann Lee/Acme"});
    for (int i = 1; i <= 60; ++i) {
        // Level i holds Level i-1, so reaching Level 60 means following 61 groups upward from Ann.
        Group({"Level " + std::to_string(i)}, {"Level " + std::to_string(i - 1)});
    }
    const auto list = NamesList("CN=Ann Lee/O=Acme");
    EXPECT_TRUE(Has(list, "Level 60"));
}

TEST_F(NamesListTest, AnUnknownUserGetsItsOwnFormsAndTheGroupsNamingThem) {
    Group({"Partners"}, {"guest@other.example"});
    const auto list = NamesList("guest@other.example");
    EXPECT_EQ(list, (std::vector<std::string>{"guest@other.example", "Partners"}));

    STATUS status = NOERROR;
    // An empty name or a name of only spaces is refused with ERR_BAD_PARAM.
    NamesList("", &status);
    EXPECT_EQ(status, ERR_BAD_PARAM);
    NamesList("   ", &status);
    EXPECT_EQ(status, ERR_BAD_PARAM);
}

}  // namespace
