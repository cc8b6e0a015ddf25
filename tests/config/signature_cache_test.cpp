// The signature cache: what it loads, how it finds things, what it answers
// when its database or views are missing, and the cache dump.
#include <gtest/gtest.h>

#include "config/signature_cache.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

using SignatureCacheTest = ConfigTest;

// The config holds one link group, six sub-signatures and one mail modifier. Both "D group"
// entries land at indexes 3 and 4, in the order they were added: A=0, B=1, C=2, D=3, D=4, E=5.
TEST_F(SignatureCacheTest, LoadsLinkGroupsSubSignaturesAndModifiers) {
    AddConfig(Doc({Text("Form", "LinkGroup"), Text("LinkGroupName", "Partners"),
                   List("LinkGroupMembers", {"acme.com", "@partner.example"})}) +
              "," + SubSig("A external", 4, {Text("SubSigLinkGroup", "Partners")}) + "," +
              SubSig("B missing", 4, {Text("SubSigLinkGroup", "Nobody")}) + "," +
              SubSig("C formula", 6, {Text("SubSigFormula", "@True")}) + "," +
              SubSig("D group", 7, {Text("SubSigAddressBookGroup", "Sales")}) + "," +
              SubSig("D group", 1) + "," +
              SubSig("E rule", 13, {Text("SubSigRuleSelection", "Big mail")}) + "," +
              Doc({Text("Form", "MailModifier"), Text("MailModifierName", "Tidy")}));
    // The counts are checked straight after construction, so the cache must already have read the
    // documents added above.
    SignatureCache cache;
    ASSERT_EQ(cache.GetLinkGroupCount(), 1u);
    ASSERT_EQ(cache.GetSubSignatureCount(), 6u);
    ASSERT_EQ(cache.GetEmailModifierCount(), 1u);
    // "A external" names Partners, the only link group, so its index is 0. "B missing" names
    // Nobody, which no link group has, so its index is -1.
    EXPECT_EQ(cache.GetSubSignature(0).link_group_index, 0);
    EXPECT_EQ(cache.GetSubSignature(1).link_group_index, -1);
    EXPECT_EQ(Utf8(cache.GetSubSignature(2).formula), "@True");
    EXPECT_EQ(Utf8(cache.GetSubSignature(3).address_book_group), "Sales");
    EXPECT_EQ(Utf8(cache.GetSubSignature(5).rule_selection), "Big mail");
    notes::NOTEID id = 0;
    // The name matches both index 3 and index 4, and the lookup answers with the first one.
    EXPECT_EQ(cache.GetNoteIDFromSubSignatureName(u"D group", &id), 3);
    EXPECT_EQ(id, cache.GetSubSignature(3).note_id);
    EXPECT_EQ(cache.GetNoteIDFromSubSignatureName(u"d group", &id), -1);  // exact names
    // A failed lookup also resets the id to 0, although the previous call had set it to a note id.
    EXPECT_EQ(id, 0u);
    EXPECT_NE(cache.GetEmailModifierByName(u"Tidy"), nullptr);
    EXPECT_EQ(cache.GetEmailModifierByName(u"tidy"), nullptr);

    const LinkGroup& partners = cache.GetLinkGroups(0);
    EXPECT_TRUE(SignatureCache::IsInLinkGroup(partners, u"ANN@SALES.ACME.COM"));
    EXPECT_FALSE(SignatureCache::IsInLinkGroup(partners, u"ANN@ACME.ORG"));
    // Both calls are out of range. The -1 index cast to uint32 becomes 4294967295, past the single
    // link group, and 99 is past the six sub-signatures. Each call returns an empty object
    // (member_count 0, type 0) and logs the lines captured here.
    std::string console = Console([&] {
        const LinkGroup& none = cache.GetLinkGroups(
            static_cast<std::uint32_t>(cache.GetSubSignature(1).link_group_index));
        EXPECT_EQ(none.member_count, 0);
        EXPECT_EQ(cache.GetSubSignature(99).type, 0);
    });
    EXPECT_NE(console.find("SignatureCache::GetLinkGroups-Attempt to get object out of range"),
              std::string::npos);
    EXPECT_NE(console.find("SignatureCache::GetSubSignature-Attempt to get object out of range"),
              std::string::npos);
}

// The reply markers are read by the first message and kept: a second read
// (here from no database at all) gives the same lists.
TEST_F(SignatureCacheTest, KeepsTheReplyMarkersOnceRead) {
    AddConfig(Doc({Text("Form", "Metadata"), Text("Key", "ForwardReplyString"),
                   List("MetaList", {"-----Ursprungliche Nachricht-----"})}) +
              "," +
              Doc({Text("Form", "Metadata"), Text("Key", "ForwardReplyStringIPhone"),
                   List("MetaList", {"Op|om|schreef"})}));
    SignatureCache cache;
    // The first call reads the Metadata documents keyed ForwardReplyString and
    // ForwardReplyStringIPhone into the two lists.
    const ReplyMarkerLists& first = cache.GetReplyMarkerLists(ConfigDb());
    ASSERT_EQ(first.forwardReplyStrings.size(), 1u);
    EXPECT_EQ(Utf8(first.forwardReplyStrings[0]), "-----Ursprungliche Nachricht-----");
    ASSERT_EQ(first.iphoneReplyStrings.size(), 1u);
    EXPECT_EQ(Utf8(first.iphoneReplyStrings[0]), "Op|om|schreef");
    // A null handle can read nothing, so getting back the same object at the same address shows
    // that the first result was kept.
    const ReplyMarkerLists& again = cache.GetReplyMarkerLists(notes::DBHANDLE::Null);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.forwardReplyStrings.size(), 1u);
}

// The new database has no views, and LKZodoDB points the cache at it, so each of the three loads
// fails.
TEST_F(SignatureCacheTest, WithoutItsViewsTheCacheAnswersNotFound) {
    ASSERT_EQ(notes::NSFDbCreate("bare.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKZodoDB", "bare.nsf"), notes::NOERROR);
    std::string console = Console([] {
        SignatureCache cache;
        EXPECT_FALSE(cache.SubSignaturesLoaded());
        EXPECT_FALSE(cache.LinkGroupsLoaded());
        EXPECT_FALSE(cache.EmailModifiersLoaded());
        notes::NOTEID id = 1;
        EXPECT_EQ(cache.GetNoteIDFromSubSignatureName(u"x", &id), -1);
        EXPECT_EQ(cache.GetLinkedDocumentCacheNumber(u"x"), -1);
        // Nothing is loaded, so this returns an empty object with no items and logs the
        // uninitialised-object line checked below.
        EXPECT_EQ(cache.GetEmailModifer(0).GetItemCount(), 0u);
    });
    // This unsets the variable after the cache is gone, so bare.nsf does not stay configured
    // beyond this test.
    notes::OSSetEnvironmentVariable("LKZodoDB", nullptr);
    for (const char* line :
         {"GetLinkGroups-Lookup View Opened FAILED.",
          "GetAllLinkDocument-Lookup View Opened FAILED.",
          "LOAD_GetEmailModifiers-Lookup View Opened FAILED.",
          "SignatureCache::GetEmailModifier-Attempt to get uninitialised object"}) {
        // Streaming the line into the failure message names the log line that is missing.
        EXPECT_NE(console.find(line), std::string::npos) << line;
    }
}

TEST_F(SignatureCacheTest, TheDumpNamesSendersWithoutAConfiguration) {
    SignatureCache cache;
    // The last argument is the lifetime in minutes; the user configuration test shows 1 lasting
    // exactly 60 s.
    cache.GetUserConfigurationCache().Store(u"Ann", u"Sales", 5);
    cache.GetUserConfigurationCache().Store(u"Bob", u"", 5);
    const std::string console = Console([&] { cache.DumpCaches("router"); });
    EXPECT_NE(console.find("---Cache Dump(Config) for process 'router' - Entries 2---"),
              std::string::npos);
    // Bob, the second entry, is printed as 1, so numbering starts at 0. His empty configuration
    // prints as '<No Config applied>'.
    EXPECT_NE(console.find("1 - 'Bob' - '<No Config applied>' - Valid Until"), std::string::npos)
        << console;
}

}  // namespace
}  // namespace zodo::test
