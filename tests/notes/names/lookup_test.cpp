// NAMELookup2 over the name spaces, and the walk over its result.
#include <cstring>

#include "tests/notes/names/directory_fixture.h"

namespace {

using namespace notes;
using zodo::test::DirectoryTest;

// Exercises NAMELookup2 against a small directory built with the DirectoryTest helpers, then walks
// the returned buffer with NAMELocateNextName2, NAMELocateNextMatch2 and NAMEGetTextItem2. SetUp
// adds two people and two groups, with Staff holding Sales. The tests check which name spaces find
// which documents, the order of names and items in an answer, the empty-name listing flag, and
// that the index sees edits made through another database handle. They also check how bad
// arguments and damaged result bytes are refused. As the indexing here shows, Lookup gives one
// entry per name asked, each a list of matches, each a list of item values in the order asked.
class LookupTest : public DirectoryTest {
  protected:
    void SetUp() override {
        DirectoryTest::SetUp();
        // Ann has three FullName values, an alternate and a second hierarchical form after the
        // canonical one, so lookups by any of them, by her short name or by her internet address
        // reach the same note.
        ann_ = Person({"CN=Ann Lee/O=Acme", "Annie Lee", "CN=Ann Lee/OU=Sales/O=Acme"}, "alee",
                      "Ann.Lee@acme.example", "mail/alee.nsf");
        bob_ = Person({"CN=Bob Fox/O=Acme"}, "bfox", "bob@acme.example", "mail/bfox.nsf");
        // Sales lists Ann in abbreviated form and Bob in canonical form, so both member spellings
        // are covered; Staff holds only the group Sales, which nests membership one level.
        sales_ = Group({"Sales", "Sales Team"}, {"Ann Lee/Acme", "CN=Bob Fox/O=Acme"});
        staff_ = Group({"Staff"}, {"Sales"});
    }
    // These stay zero until SetUp fills them; ann_ and bob_ are the note IDs that the edit, delete
    // and NAMEMatchNoteID checks use.
    NOTEID ann_ = 0, bob_ = 0, sales_ = 0, staff_ = 0;
};

// The first FullName or ListName of each match.
std::vector<std::string> Firsts(const zodo::test::LookupAnswer& answer) {
    std::vector<std::string> out;
    // Only the first name asked is read, and only the first item of each match; a match whose
    // first item has no values yields "", so the vector keeps one entry per match.
    for (const auto& match : answer.at(0)) {
        out.push_back(match.at(0).empty() ? "" : match.at(0).front());
    }
    return out;
}

TEST_F(LookupTest, EveryNameSpaceFindsByEveryKeyForm) {
    const std::string ann = "CN=Ann Lee/O=Acme";
    const std::string bob = "CN=Bob Fox/O=Acme";
    struct Case {
        const char* space;
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {"$Users", "CN=Ann Lee/O=Acme", {ann}},
        {"($Users)", "ann lee/acme", {ann}},        // abbreviated, other case
        {"$Users", "Annie Lee", {ann}},             // alternate name
        {"$Users", "Ann Lee/Sales/Acme", {ann}},    // alternate, abbreviated
        {"$Users", "ALEE", {ann}},                  // short name
        {"$Users", "ann.lee@ACME.example", {ann}},  // internet address
        {"$Users", " bfox ", {bob}},                // spaces around
        {"$Users", "sales team", {"Sales"}},        // a group's alternate name
        {"$Users", "Nobody", {}},
        {"$VIMGroups", "SALES", {"Sales"}},
        {"($VIMGroups)", "Staff", {"Staff"}},
        {"($VIMGroups)", "alee", {}},  // persons are not groups
        {"($VIMPeople)", "Bob Fox/Acme", {bob}},
        {"($VIMPeople)", "bob@acme.example", {bob}},
        {"($VIMPeople)", "Sales", {}},  // groups are not people
    };
    // Each case asks one space for one name and the FullName item, and the space and name go into
    // every failure message so a failing row can be told apart.
    for (const Case& c : cases) {
        const auto answer = Lookup({c.space}, {c.name}, {"FullName"});
        ASSERT_EQ(answer.size(), 1u) << c.space << " " << c.name;
        std::vector<std::string> firsts;
        for (const auto& match : answer[0]) {
            firsts.push_back(match[0].empty() ? "" : match[0][0]);
        }
        // Groups have no FullName: read their ListName instead.
        if (!c.expected.empty() && c.expected[0].rfind("CN=", 0) != 0) {
            firsts = Firsts(Lookup({c.space}, {c.name}, {"ListName"}));
        }
        // For a group such as Sales the first pass gives {""} because its match has no FullName
        // values; the ListName rerun turns that into {"Sales"}, and a case expecting no match
        // never reruns.
        EXPECT_EQ(firsts, c.expected) << c.space << " " << c.name;
    }
}

TEST_F(LookupTest, SeveralNamesAndItemsComeBackInTheOrderAsked) {
    // With three names and four items, the answer holds one entry per name even when nothing
    // matches, and each match carries the items at indexes 0 to 3 in the order listed here.
    const auto answer = Lookup({"($Users)"}, {"bfox", "nobody", "Sales"},
                               {"Form", "FullName", "MailFile", "ListName"});
    ASSERT_EQ(answer.size(), 3u);
    ASSERT_EQ(answer[0].size(), 1u);
    EXPECT_EQ(answer[0][0][0], std::vector<std::string>{"Person"});
    EXPECT_EQ(answer[0][0][1], std::vector<std::string>{"CN=Bob Fox/O=Acme"});
    EXPECT_EQ(answer[0][0][2], std::vector<std::string>{"mail/bfox.nsf"});
    EXPECT_TRUE(answer[0][0][3].empty());  // a person has no ListName: 785 at once
    // "nobody" keeps its slot at index 1 with an empty match list, so Sales is still found at
    // index 2.
    EXPECT_TRUE(answer[1].empty());
    ASSERT_EQ(answer[2].size(), 1u);
    EXPECT_EQ(answer[2][0][0], std::vector<std::string>{"Group"});
    // A group's ListName holds both of its names, in the order they were stored.
    EXPECT_EQ(answer[2][0][3], (std::vector<std::string>{"Sales", "Sales Team"}));

    // Every FullName entry, then 785 past the last.
    const auto full = Lookup({"$Users"}, {"alee"}, {"FullName"});
    // A lookup by the short name alee still returns the whole FullName list: three values in the
    // order SetUp stored them.
    EXPECT_EQ(full[0][0][0], (std::vector<std::string>{"CN=Ann Lee/O=Acme", "Annie Lee",
                                                       "CN=Ann Lee/OU=Sales/O=Acme"}));
}

TEST_F(LookupTest, SeveralNameSpacesGiveEachDocumentOnce) {
    // Sales can be reached through $Users and ($VIMGroups), and Ann through ($VIMPeople) and
    // $Users, yet each gives one match, so results from several spaces are merged per document.
    const auto answer = Lookup({"($VIMPeople)", "$Users", "($VIMGroups)"}, {"Sales"}, {"Form"});
    ASSERT_EQ(answer[0].size(), 1u);
    const auto both = Lookup({"($VIMPeople)", "$Users"}, {"CN=Ann Lee/O=Acme"}, {"Form"});
    ASSERT_EQ(both[0].size(), 1u);
}

TEST_F(LookupTest, EmptyNameWithFlag33ListsEveryEntryOnce) {
    // With flag 33 and an empty name, every entry of the space comes back once: two people, two
    // groups, and all four in $Users.
    const auto people = Lookup({"($VIMPeople)"}, {""}, {"FullName"}, 33);
    EXPECT_EQ(Firsts(people), (std::vector<std::string>{"CN=Ann Lee/O=Acme", "CN=Bob Fox/O=Acme"}));
    const auto groups = Lookup({"$VIMGroups"}, {""}, {"ListName"}, 33);
    EXPECT_EQ(Firsts(groups), (std::vector<std::string>{"Sales", "Staff"}));
    const auto users = Lookup({"$Users"}, {""}, {"Form"}, 33);
    EXPECT_EQ(users[0].size(), 4u);
    // Without the all-entries flag an empty name matches nothing.
    const auto none = Lookup({"($VIMPeople)"}, {""}, {"FullName"}, 32);
    EXPECT_TRUE(none[0].empty());
}

TEST_F(LookupTest, TheIndexFollowsChangesFromAnotherHandle) {
    // Baseline: before the change, alee finds Ann.
    EXPECT_EQ(Lookup({"$Users"}, {"alee"}, {"Form"})[0].size(), 1u);
    {
        // A second handle to names.nsf, scoped to this block, changes Ann's ShortName to annlee
        // and deletes Bob, so the lookups after it show whether the index picks up writes it did
        // not make itself.
        DatabaseGuard other;
        ASSERT_EQ(NSFDbOpen("names.nsf", other.out()), NOERROR);
        NoteGuard note;
        ASSERT_EQ(NSFNoteOpen(other.get(), ann_, 0, note.out()), NOERROR);
        NSFItemSetText(note.get(), "ShortName", "annlee", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        ASSERT_EQ(NSFNoteDelete(other.get(), bob_, 0), NOERROR);
    }
    // The old short name no longer matches, and the new one does regardless of case; Bob is gone
    // from $Users, and the full ($VIMPeople) listing drops from two entries to one.
    EXPECT_TRUE(Lookup({"$Users"}, {"alee"}, {"Form"})[0].empty());
    EXPECT_EQ(Lookup({"$Users"}, {"ANNLEE"}, {"Form"})[0].size(), 1u);
    EXPECT_TRUE(Lookup({"$Users"}, {"bfox"}, {"Form"})[0].empty());
    EXPECT_EQ(Lookup({"($VIMPeople)"}, {""}, {"Form"}, 33)[0].size(), 1u);
}

TEST_F(LookupTest, ErrorsAndLimits) {
    STATUS status = NOERROR;
    // An unknown name space is reported as ERR_NOT_FOUND through the status out-parameter.
    Lookup({"($Nonsense)"}, {"alee"}, {"Form"}, 32, &status);
    EXPECT_EQ(status, ERR_NOT_FOUND);

    MEMHANDLE handle = MEMHANDLE::Null;
    // Zero name spaces, zero names and a null name list each give ERR_BAD_PARAM, and handle is
    // still MEMHANDLE::Null afterwards, so no result buffer was handed out.
    EXPECT_EQ(NAMELookup2(nullptr, 32, 0, "", 1, "alee", 1, "Form", &handle), ERR_BAD_PARAM);
    EXPECT_EQ(NAMELookup2(nullptr, 32, 1, "$Users", 0, "", 1, "Form", &handle), ERR_BAD_PARAM);
    EXPECT_EQ(NAMELookup2(nullptr, 32, 1, "$Users", 1, nullptr, 1, "Form", &handle), ERR_BAD_PARAM);
    EXPECT_EQ(handle, MEMHANDLE::Null);

    // Item index past those asked, null buffer, cut values.
    MemoryGuard result;
    ASSERT_EQ(NAMELookup2(nullptr, 32, 1, "$Users", 1, "alee", 1, "FullName", result.out()),
              NOERROR);
    LockedObject data(result.get());
    // Passing nullptr as the previous name and as the previous match starts each walk at its first
    // record; the match-count out-parameter may be null.
    const void* name = NAMELocateNextName2(data.get(), nullptr, nullptr);
    const void* match = NAMELocateNextMatch2(data.get(), name, nullptr);
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(NAMEMatchNoteID(match), ann_);
    char small[8];
    WORD length = 0;
    // An 8-byte buffer holds 7 characters and the terminator, so the value is cut to "CN=Ann " and
    // length reports the 7 copied characters; cutting counts as success here.
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 0, small, sizeof small, &length), NOERROR);
    EXPECT_STREQ(small, "CN=Ann ");
    EXPECT_EQ(length, 7);
    // Only one item was asked for, so item index 1 is out of range, and a null buffer is refused
    // too; value index 3 is one past Ann's three FullName values and gives ERR_NO_MORE_VALUES.
    EXPECT_EQ(NAMEGetTextItem2(match, 1, 0, small, sizeof small), ERR_BAD_PARAM);
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 0, nullptr, 8), ERR_BAD_PARAM);
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 3, small, sizeof small), ERR_NO_MORE_VALUES);
    // Ann is the only match and alee the only name asked, so both walks end with nullptr.
    EXPECT_EQ(NAMELocateNextMatch2(data.get(), name, match), nullptr);
    EXPECT_EQ(NAMELocateNextName2(data.get(), name, nullptr), nullptr);
}

TEST_F(LookupTest, ADamagedBufferEndsTheWalk) {
    MemoryGuard result;
    ASSERT_EQ(NAMELookup2(nullptr, 32, 1, "$Users", 1, "alee", 1, "FullName", result.out()),
              NOERROR);
    DWORD size = 0;
    ASSERT_EQ(OSMemGetSize(result.get(), &size), NOERROR);
    // The result bytes are copied so that each case can damage a private buffer and leave the
    // lookup's own buffer alone.
    std::vector<BYTE> copy(static_cast<const BYTE*>(OSLockObject(result.get())),
                           static_cast<const BYTE*>(OSLockObject(result.get())) + size);
    // A name record claiming more bytes than the buffer holds.
    std::vector<BYTE> bad = copy;
    // Each case starts again from the clean copy, so only one length field is damaged at a time;
    // the walk calls return nullptr instead of stepping past the bytes.
    bad[8] = 0xFF;
    bad[9] = 0xFF;
    EXPECT_EQ(NAMELocateNextName2(bad.data(), nullptr, nullptr), nullptr);
    // A match record claiming more bytes than its name record.
    bad = copy;
    bad[16] = 0xFF;
    const void* name = NAMELocateNextName2(bad.data(), nullptr, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(NAMELocateNextMatch2(bad.data(), name, nullptr), nullptr);
    // An item length running past its match.
    bad = copy;
    bad[28] = 0xFF;
    name = NAMELocateNextName2(bad.data(), nullptr, nullptr);
    const void* match = NAMELocateNextMatch2(bad.data(), name, nullptr);
    ASSERT_NE(match, nullptr);
    char text[64];
    // The damaged item length still lets the name and match walks succeed, but NAMEGetTextItem2
    // refuses the read with ERR_BAD_PARAM rather than copying past the match.
    EXPECT_EQ(NAMEGetTextItem2(match, 0, 0, text, sizeof text), ERR_BAD_PARAM);
}

TEST(LookupWithoutDirectory, MissingNamesNsfIsReported) {
    // This test uses a fresh scratch directory and no DirectoryTest, so both the lookup and
    // NAMECreateNamesList report ERR_NOEXIST and the handle stays Null.
    zodo::test::ScratchDir scratch("MissingNamesNsf");
    MEMHANDLE handle = MEMHANDLE::Null;
    EXPECT_EQ(NAMELookup2(nullptr, 32, 1, "$Users", 1, "alee", 1, "Form", &handle), ERR_NOEXIST);
    EXPECT_EQ(NAMECreateNamesList(nullptr, "alee", &handle), ERR_NOEXIST);
    EXPECT_EQ(handle, MEMHANDLE::Null);
}

}  // namespace
