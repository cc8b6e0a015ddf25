// When a sub-signature goes with a mail: one case per condition type.
#include <gtest/gtest.h>

#include <memory>

#include "config/signature_cache.h"
#include "config/sub_signature_conditions.h"
#include "platform/ini.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// Ann Lee is in Sales and Bob Roe in Bobs. The config has one link group, one rule and one
// sub-signature of each type from 1 to 14. The mail built here is what every case is judged
// against.
class SubSignatureConditionsTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        ASSERT_EQ(notes::OSSetEnvironmentVariable("Domain", "acme.example"), notes::NOERROR);
        AddDirectory(Doc({Text("Form", "Person"), List("FullName", {"CN=Ann Lee/O=Acme"})}) + "," +
                     Doc({Text("Form", "Group"), List("ListName", {"Sales"}),
                          List("Members", {"Ann Lee/Acme"})}) +
                     "," +
                     Doc({Text("Form", "Group"), List("ListName", {"Bobs"}),
                          List("Members", {"Bob Roe/Acme"})}));
        // This one item is shared by the four link-group types: 4, 5, 9 and 10.
        const std::string partners = Text("SubSigLinkGroup", "Partners");
        AddConfig(
            Doc({Text("Form", "LinkGroup"), Text("LinkGroupName", "Partners"),
                 List("LinkGroupMembers", {"acme.com"})}) +
            "," +
            Doc({Text("Form", "Rule"), Text("RuleName", "Urgent"),
                 Text("RuleDetails", "Subject = \"urgent\"")}) +
            "," + SubSig("always", 1) + "," + SubSig("internal", 2) + "," + SubSig("external", 3) +
            "," + SubSig("to partners", 4, {partners}) + "," +
            SubSig("not to partners", 5, {partners}) + "," + SubSig("empty formula", 6) + "," +
            SubSig("false formula", 6, {Text("SubSigFormula", "Subject = \"routine\"")}) + "," +
            SubSig("tagged formula", 6,
                   {Text("SubSigFormula", "\"(!field name=Subject !)\" = \"urgent\"")}) +
            "," + SubSig("sender in sales", 7, {Text("SubSigAddressBookGroup", "Sales")}) + "," +
            SubSig("sender in bobs", 7, {Text("SubSigAddressBookGroup", "Bobs")}) + "," +
            SubSig("sender not in sales", 8, {Text("SubSigAddressBookGroup", "Sales")}) + "," +
            SubSig("addressed to partners", 9, {partners}) + "," +
            SubSig("not addressed to partners", 10, {partners}) + "," +
            SubSig("recipient in bobs", 11, {Text("SubSigAddressBookGroup", "Bobs")}) + "," +
            SubSig("no recipient in bobs", 12, {Text("SubSigAddressBookGroup", "Bobs")}) + "," +
            SubSig("urgent rule", 13, {Text("SubSigRuleSelection", "Urgent")}) + "," +
            SubSig("missing rule", 13, {Text("SubSigRuleSelection", "Missing")}) + "," +
            SubSig("unknown", 14));
        // Recipients holds an Internet address and a Notes name with an @domain. SendTo holds only
        // the address, and CopyTo and BlindCopyTo stay unset.
        SetList("Recipients", {"zed@sales.acme.com", "Bob Roe/Acme@AcmeDomain"});
        SetList("SendTo", {"zed@sales.acme.com"});
        // Both the tagged formula and the Urgent rule compare against this subject.
        notes::NSFItemSetText(Mail(), "Subject", "urgent", notes::MAXWORD);
        cache_ = std::make_unique<SignatureCache>();
    }

    // The EXPECT flags a name that failed to load, since its -1 index would otherwise become a
    // huge unsigned index. The sender is always Ann Lee/Acme.
    bool Added(const char16_t* name) {
        notes::NOTEID id = 0;
        const std::int32_t index = cache_->GetNoteIDFromSubSignatureName(name, &id);
        EXPECT_GE(index, 0) << Utf8(name);
        return ShouldLinkBeAddedToCollection(ConfigDb(), Mail(), *cache_,
                                             static_cast<std::uint32_t>(index), u"Ann Lee/Acme",
                                             nullptr);
    }

    std::unique_ptr<SignatureCache> cache_;
};

TEST_F(SubSignatureConditionsTest, EachTypeAsksItsOwnQuestion) {
    // A type 6 without a formula counts as a match, a rule name with no Rule document does not,
    // and "sender in sales" holds because Ann Lee/Acme is a member of Sales.
    const struct {
        const char16_t* name;
        bool added;
    } cases[] = {
        {u"always", true},
        {u"internal", false},
        {u"external", true},
        {u"to partners", true},  // ACME.COM occurs inside ZED@SALES.ACME.COM
        {u"not to partners", false},
        {u"empty formula", true},
        {u"false formula", false},
        {u"tagged formula", true},
        {u"sender in sales", true},
        {u"sender in bobs", false},
        {u"sender not in sales", false},
        {u"addressed to partners", true},
        {u"not addressed to partners", false},
        {u"recipient in bobs", true},  // Bob Roe/Acme@AcmeDomain without its domain
        {u"no recipient in bobs", false},
        {u"urgent rule", true},
        {u"missing rule", false},
        {u"unknown", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Added(c.name), c.added) << Utf8(c.name);
    }
    // Running the unknown type again inside Console captures its log line, which names the type
    // number, 14.
    const std::string console = Console([&] { Added(u"unknown"); });
    EXPECT_NE(console.find("ShouldLinkBeAddedToCollection-Unknown Type 14"), std::string::npos)
        << console;
}

// The partner address moves between SendTo, CopyTo and BlindCopyTo. Types 9 and 10 read all three
// items, while types 4 and 5 read Recipients.
TEST_F(SubSignatureConditionsTest, LinkGroupsLookAtEveryAddressItem) {
    SetList("SendTo", {"x@else.example"});
    SetList("CopyTo", {});
    EXPECT_TRUE(Added(u"not addressed to partners"));
    EXPECT_FALSE(Added(u"addressed to partners"));
    // Mixed case still matches acme.com, so the comparison ignores case.
    SetList("CopyTo", {"y@Acme.Com"});
    EXPECT_FALSE(Added(u"not addressed to partners"));
    SetList("CopyTo", {});
    // An address written as "Name <address>" also counts.
    SetList("BlindCopyTo", {"Partner Desk <desk@acme.com>"});
    EXPECT_TRUE(Added(u"addressed to partners"));
    // With Recipients empty, type 4 fails and type 5 passes even though BlindCopyTo still holds a
    // partner address.
    SetList("Recipients", {});
    EXPECT_FALSE(Added(u"to partners"));
    EXPECT_TRUE(Added(u"not to partners"));
}

}  // namespace
}  // namespace zodo::test
