// What a taken configuration brings: its type (1 to 4, branding with its
// non-delivery report), its sub-signatures in LinkNumber order, the
// mail's LinkedSignatures, and the 25-document limit.
#include <gtest/gtest.h>

#include "tests/config/selection_fixture.h"

namespace zodo::test {
namespace {

using Lines = std::vector<std::string>;

// Configuration `name` of type `type` with responses `subs` (name, type,
// LinkNumber), each of its own unid range `base`.
std::string WithResponses(const std::string& name, const std::string& type, int base,
                          const std::vector<std::tuple<std::string, int, double>>& subs) {
    // The main document's GroupName is "Nobody", so the sender does not match it by group and the
    // tests reach it by name. ConfigurationType is written as text and is the value each case
    // varies.
    std::string out = Configuration(name, "Group",
                                    {Text("GroupName", "Nobody"), Text("ConfigurationType", type),
                                     Text("SignatureCharset", "UTF-8")},
                                    Unid(base));
    // Each sub-signature gets the same Unid(base) as the configuration and SubSigAddressBookGroup
    // Sales. The sender is in Sales through Inner, so type 8 fails and type 1 passes for every
    // case.
    for (const auto& [sub, sub_type, order] : subs) {
        out += "," + SubSig(sub, sub_type,
                            {Number("LinkNumber", order), Text("SubSigAddressBookGroup", "Sales")},
                            Unid(base));
    }
    return out;
}

// One parameter set. `name` becomes the test name, `applied` lists the ConfigName or SubSigName of
// each held document in collection order, and `report` says whether the mail is turned into a
// non-delivery report.
struct TypeCase {
    const char* name;
    std::string type;
    // Sub-signatures of the configuration: type 1 always qualifies, type 8
    // (sender not in Sales) never does for our sender.
    std::vector<std::tuple<std::string, int, double>> subs;
    Lines applied;
    bool report;
};

class ConfigurationTypeTest : public SelectionTest,
                              public ::testing::WithParamInterface<TypeCase> {};

// The mail names Cfg through LKUseSignature, so Cfg is taken by name whatever its GroupName, and
// the configuration type decides what else the collection holds.
TEST_P(ConfigurationTypeTest, AddsWhatItsTypeSays) {
    const TypeCase& c = GetParam();
    AddConfig(WithResponses("Cfg", c.type, 1, c.subs));
    notes::NOTEHANDLE mail = NewMail(
        {{"LKUseSignature", "Cfg"}, {"Principal", "Ann Lee <ann@acme.example>"}, {"Form", "Memo"}});
    // Two recipients let the report case check that both of them move to IntendedRecipient.
    notes::NSFItemAppendTextList(mail, "Recipients", "a@x.example", 11, true);
    notes::NSFItemAppendTextList(mail, "Recipients", "b@y.example", 11, true);
    auto collection = Search(mail);
    Lines held;
    // Documents are numbered from 1 to Count(). Main documents are identified by ConfigName and
    // sub-signatures by SubSigName.
    for (std::size_t i = 1; i <= collection->Count(); ++i) {
        held.push_back(ItemText(collection->Document(i), "ConfigName").empty()
                           ? ItemText(collection->Document(i), "SubSigName")
                           : ItemText(collection->Document(i), "ConfigName"));
    }
    EXPECT_EQ(held, c.applied) << observer_.All();
    // Only a report changes Form; every other case leaves the mail as a Memo.
    EXPECT_EQ(ItemText(mail, "Form"), c.report ? "NonDelivery Report" : "Memo");
    if (c.report) {
        // In a report, the sender from Principal becomes the only recipient and the two original
        // recipients go to IntendedRecipient. The line "branding 2 report" records two qualifying
        // sub-signatures with the conversion done.
        EXPECT_EQ(ItemText(mail, "Recipients"), "Ann Lee <ann@acme.example>");
        EXPECT_EQ(notes::NSFItemGetTextListEntries(mail, "IntendedRecipient"), 2);
        EXPECT_EQ(ItemText(mail, "InetSendTo"), ".");
        EXPECT_NE(ItemText(mail, "FailureReason").find("branding restrictions"), std::string::npos);
        EXPECT_TRUE(observer_.Has("branding 2 report"));
        // A report is not made about a report.
        EXPECT_FALSE(ConvertToNDR(mail));
        EXPECT_EQ(notes::NSFItemGetTextListEntries(mail, "IntendedRecipient"), 2);
    }
}

// Type 1 holds the main document only. Type 2 adds the qualifying subs sorted by LinkNumber, so 3,
// 1, 2 come out as First, Second, Third and the type-8 sub drops out. Type 3 holds subs only, with
// the equal LinkNumbers of One and Two kept in table order after Zero. Type 4 holds the main
// document when no sub qualifies, only the sub when one qualifies, and nothing plus a report when
// two qualify. Type 7 acts like type 1.
INSTANTIATE_TEST_SUITE_P(
    Selection, ConfigurationTypeTest,
    ::testing::Values(
        TypeCase{"MainOnly", "1", {{"A", 1, 1}}, {"Cfg"}, false},
        TypeCase{"MainThenSubsInLinkNumberOrder",
                 "2",
                 {{"Third", 1, 3}, {"First", 1, 1}, {"Never", 8, 0}, {"Second", 1, 2}},
                 {"Cfg", "First", "Second", "Third"},
                 false},
        TypeCase{"EqualLinkNumbersKeepTableOrder",
                 "3",
                 {{"One", 1, 2}, {"Two", 1, 2}, {"Zero", 1, 0}},
                 {"Zero", "One", "Two"},
                 false},
        TypeCase{"BrandingWithoutSubs", "4", {{"Never", 8, 1}}, {"Cfg"}, false},
        TypeCase{"BrandingWithOneSub", "4", {{"Brand", 1, 1}, {"Never", 8, 2}}, {"Brand"}, false},
        TypeCase{
            "BrandingWithTwoSubsBecomesReport", "4", {{"Brand", 1, 1}, {"Other", 1, 2}}, {}, true},
        TypeCase{"AnyOtherTypeIsMainOnly", "7", {{"A", 1, 1}}, {"Cfg"}, false}),
    [](const ::testing::TestParamInfo<TypeCase>& param) { return std::string(param.param.name); });

// A mail already in the report form gets nothing. Two subs qualify and "branding 2" is logged
// without " report", while Recipients stays Bob and no IntendedRecipient item is written.
TEST_F(SelectionTest, ReportComingBackIsNotReportedAgain) {
    AddConfig(WithResponses("Cfg", "4", 1, {{"Brand", 1, 1}, {"Other", 1, 2}}));
    notes::NOTEHANDLE mail = NewMail({{"LKUseSignature", "Cfg"},
                                      {"Form", "NonDelivery Report"},
                                      {"Principal", "Ann"},
                                      {"Recipients", "Bob"}});
    auto collection = Search(mail);
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_EQ(ItemText(mail, "Recipients"), "Bob");
    EXPECT_FALSE(notes::NSFItemIsPresent(mail, "IntendedRecipient", 0));
    EXPECT_TRUE(observer_.Has("branding 2")) << observer_.All();
}

// Every sub-signature type once, through the search: a type-3
// configuration whose responses each ask one question of this mail.
TEST_F(SelectionTest, EachSubSignatureTypeDecidesThroughTheSearch) {
    ASSERT_EQ(notes::OSSetEnvironmentVariable("Domain", "acme.example"), notes::NOERROR);
    // The Partners link group is named by the cases for types 4, 5, 9 and 10.
    const std::string partners = Text("SubSigLinkGroup", "Partners");
    // `added` says whether the sub-signature of that type should appear in MAIL_SIG_CONFIGAPPLIED
    // for this mail.
    const struct {
        const char* name;
        int type;
        std::vector<std::string> more;
        bool added;
    } cases[] = {
        {"t1 always", 1, {}, true},
        {"t2 all internal", 2, {}, false},
        {"t3 some external", 3, {}, true},
        {"t4 recipients in link group", 4, {partners}, true},
        {"t5 no recipient in link group", 5, {partners}, false},
        {"t6 formula", 6, {Text("SubSigFormula", "Subject = \"(!field name=Subject !)\"")}, true},
        {"t7 sender in group", 7, {Text("SubSigAddressBookGroup", "Sales")}, true},
        {"t8 sender not in group", 8, {Text("SubSigAddressBookGroup", "Sales")}, false},
        {"t9 addressed to link group", 9, {partners}, false},
        {"t10 not addressed to link group", 10, {partners}, true},
        {"t11 recipient in group", 11, {Text("SubSigAddressBookGroup", "Others")}, true},
        {"t12 no recipient in group", 12, {Text("SubSigAddressBookGroup", "Others")}, false},
        {"t13 rule", 13, {Text("SubSigRuleSelection", "Urgent")}, true},
        {"t14 unknown", 14, {}, false},
    };
    std::string docs = Configuration("Subs", "Group",
                                     {Text("GroupName", "*/O=Acme"), Text("ConfigurationType", "3"),
                                      Text("SignatureCharset", "UTF-8")},
                                     Unid(1)) +
                       "," +
                       Doc({Text("Form", "LinkGroup"), Text("LinkGroupName", "Partners"),
                            List("LinkGroupMembers", {"partner.example"})}) +
                       "," +
                       Doc({Text("Form", "Rule"), Text("RuleName", "Urgent"),
                            Text("RuleDetails", "Subject = \"urgent\"")});
    // LinkNumber counts up with the table, so the expected list keeps the table's own order of
    // added cases.
    int order = 0;
    Lines expected;
    for (const auto& c : cases) {
        std::vector<std::string> more = c.more;
        more.push_back(Number("LinkNumber", ++order));
        docs += "," + SubSig(c.name, c.type, more, Unid(1));
        if (c.added) {
            expected.push_back(c.name);
        }
    }
    AddConfig(docs);
    // A Subject of "urgent" makes both the t6 formula and the t13 rule true.
    notes::NOTEHANDLE mail = NewMail({{"Subject", "urgent"}});
    // One recipient at a partner (in Recipients only), one outside user who
    // is in the group Others.
    notes::NSFItemAppendTextList(mail, "Recipients", "zed@sales.partner.example", 25, true);
    notes::NSFItemAppendTextList(mail, "Recipients", "Bob Roe/Acme@Other", 19, true);
    notes::NSFItemSetText(mail, "SendTo", "Bob Roe/Acme@Other", notes::MAXWORD);
    Search(mail);
    EXPECT_EQ(Applied(mail), expected) << observer_.All();
    // Type 14, outside the known types, is logged with its condition false and is not applied.
    EXPECT_TRUE(observer_.Has("sub t14 unknown type 14 false")) << observer_.All();
}

// LinkedSignatures forces sub-signatures by name, in the item's order and after the main document.
// A name with no document is skipped. A type-8 sub whose condition is false is still applied and
// is logged as forced.
TEST_F(SelectionTest, LinkedSignaturesAreForcedInItemOrder) {
    AddConfig(WithResponses("Cfg", "2", 1, {{"Own", 1, 1}}) + "," +
              SubSig("Not for Sales", 8, {Text("SubSigAddressBookGroup", "Sales")}) + "," +
              SubSig("Unknown type", 14));
    notes::NOTEHANDLE mail = NewMail({{"LKUseSignature", "Cfg"}});
    // Names are appended as Unknown type, No such, Not for Sales; that order, minus No such, is
    // the applied order.
    for (const char* name : {"Unknown type", "No such", "Not for Sales"}) {
        notes::NSFItemAppendTextList(mail, "LinkedSignatures", name,
                                     static_cast<notes::WORD>(std::strlen(name)), true);
    }
    Search(mail);
    // The configuration's own response is not looked at.
    EXPECT_EQ(Applied(mail), (Lines{"Cfg", "Unknown type", "Not for Sales"}));
    EXPECT_TRUE(observer_.Has("sub Not for Sales type 8 false forced")) << observer_.All();
}

// The main document takes the first slot and Sub 1 to Sub 24 fill the rest of the 25 allowed. Sub
// 25 and Sub 26 are then refused, and the console message is matched verbatim.
TEST_F(SelectionTest, TwentySixthDocumentIsRefusedAndClosed) {
    std::string docs = Configuration("Many", "Group",
                                     {Text("GroupName", "*/O=Acme"), Text("ConfigurationType", "2"),
                                      Text("SignatureCharset", "UTF-8")},
                                     Unid(1));
    for (int i = 1; i <= 26; ++i) {
        docs += "," + SubSig("Sub " + std::to_string(i), 1, {Number("LinkNumber", i)}, Unid(1));
    }
    AddConfig(docs);
    notes::NOTEHANDLE mail = NewMail();
    std::unique_ptr<ConfigurationCollection> collection;
    const std::string console = Console([&] { collection = Search(mail); });
    EXPECT_EQ(collection->Count(), ConfigurationCollection::kMaxDocuments);
    EXPECT_NE(console.find("Maximum Configuratiuons supported reached."), std::string::npos);
    EXPECT_TRUE(observer_.Has("refuse Sub 25: Maximum Configuratiuons supported reached."));
    EXPECT_TRUE(observer_.Has("refuse Sub 26: Maximum Configuratiuons supported reached."));
    EXPECT_EQ(Applied(mail).size(), ConfigurationCollection::kMaxDocuments);

    // Offered directly, a refused document is closed.
    notes::NOTEID id = 0;
    // Sub 1's note ID comes from the cache by name. Opening it again gives a new handle to offer
    // to the already full collection.
    Cache().GetNoteIDFromSubSignatureName(u"Sub 1", &id);
    notes::NOTEHANDLE document{};
    ASSERT_EQ(notes::NSFNoteOpen(ConfigDb(), id, 0, &document), notes::NOERROR);
    // A refusal closes the offered handle, which is why NSFNoteGetInfo then reports an invalid
    // handle.
    EXPECT_FALSE(IADDNEWNOTETOCOLLECTION(mail, document, *collection, true));
    notes::NOTE_INFO info;
    EXPECT_EQ(notes::NSFNoteGetInfo(document, &info), notes::ERR_INVALID_HANDLE);
    // The held ones close with the release.
    const notes::NOTEHANDLE first = collection->Document(1);
    // Release closes every held document and empties the collection. `first` is checked afterwards
    // to show that its handle is gone.
    RELEASECONFIGURATIONDOCUMENTS(*collection);
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_EQ(notes::NSFNoteGetInfo(first, &info), notes::ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace zodo::test
