// Which configuration a message gets: each route of the selection, the
// mail's own choices, the per-user cache and the exclusion group.
#include <gtest/gtest.h>

#include "tests/config/selection_fixture.h"

namespace zodo::test {
namespace {

using Lines = std::vector<std::string>;

// Both configurations are type 1, so each mail ends up with a single applied name.
TEST_F(SelectionTest, FirstMatchInSortNumberOrderWins) {
    // The rule configuration sorts first; when its rule is false the group
    // configuration is found through the nested group Sales > Inner.
    AddConfig(Configuration("Group", "Group",
                            {Text("GroupName", "Sales"), Number("SortNumber", 2),
                             Text("ConfigurationType", "1")}) +
              "," +
              Configuration("Rule", "Rule",
                            {Text("RuleSelection", "Urgent"), Number("SortNumber", 1),
                             Text("ConfigurationType", "1")}) +
              "," +
              Doc({Text("Form", "Rule"), Text("RuleName", "Urgent"),
                   Text("RuleDetails", "\"(!field name=Subject !)\" = \"urgent\"")}));
    // With Subject "urgent", the rule's field placeholder expands to "urgent" and the rule holds,
    // so Rule, which sorts first, is the one taken.
    notes::NOTEHANDLE urgent = NewMail({{"Subject", "urgent"}});
    auto collection = Search(urgent);
    ASSERT_EQ(collection->Count(), 1u);
    EXPECT_EQ(Applied(urgent), Lines{"Rule"});
    // A taken configuration stamps its ConfigName and SignatureName on the mail.
    EXPECT_EQ(ItemText(urgent, "MAIL_SIG_CONFIGNAME"), "Rule");
    EXPECT_EQ(ItemText(urgent, "MAIL_SIG_SIGNATURENAME"), "Rule signature");
    EXPECT_TRUE(observer_.Has("match Rule rule [\"urgent\" = \"urgent\"]")) << observer_.All();

    // Search makes a new collection and clears the observer, so the traces below belong to the
    // routine mail only.
    notes::NOTEHANDLE routine = NewMail({{"Subject", "routine"}});
    collection = Search(routine);
    EXPECT_EQ(Applied(routine), Lines{"Group"});
    EXPECT_TRUE(observer_.Has("no Rule rule [\"routine\" = \"urgent\"]")) << observer_.All();
    EXPECT_TRUE(observer_.Has("match Group member >Sales >Inner")) << observer_.All();
}

// One selection case. `configurations` is the AddConfig input, `server_access` sets
// use_server_access, `applied` is the expected MAIL_SIG_CONFIGAPPLIED list, and `trace` is one
// observer line that must appear.
struct Route {
    const char* name;
    std::string configurations;
    bool server_access;
    Lines applied;
    std::string trace;
};

class RouteTest : public SelectionTest, public ::testing::WithParamInterface<Route> {};

// Server options are set before the mail is made and searched, so the search sees them.
TEST_P(RouteTest, Decides) {
    const Route& route = GetParam();
    AddConfig(route.configurations);
    ServerOptions options;
    options.use_server_access = route.server_access;
    SetServerOptions(options);
    notes::NOTEHANDLE mail = NewMail();
    auto collection = Search(mail);
    EXPECT_EQ(Applied(mail), route.applied);
    EXPECT_TRUE(observer_.Has(route.trace)) << observer_.All();
}

// A leading * matches the end of the sender's name. A full name in lower case still matches the
// sender, also through the wildcard route. A group without the sender gives nothing. With
// use_server_access, the group is decided through the names route. A missing rule is tried with an
// empty expansion and fails. With no match, the fallback picks the configuration named DEFAULT
// even though its type is Group, not the one whose type is Default.
INSTANTIATE_TEST_SUITE_P(
    Selection, RouteTest,
    ::testing::Values(Route{"WildcardMatchesTheNamesEnd",
                            Configuration("Org", "Group", {Text("GroupName", "*/O=Acme")}),
                            false,
                            {"Org"},
                            "match Org wildcard"},
                      Route{"PlainUserName",
                            Configuration("Ann", "Group", {Text("GroupName", "cn=ann lee/o=acme")}),
                            false,
                            {"Ann"},
                            "match Ann wildcard"},
                      Route{"GroupTheSenderIsNotIn",
                            Configuration("Others", "Group", {Text("GroupName", "Others")}),
                            false,
                            {},
                            "no Others member"},
                      Route{"NamesListWithUseServerAccess",
                            Configuration("Sales", "Group", {Text("GroupName", "Sales")}),
                            true,
                            {"Sales"},
                            "match Sales names"},
                      Route{"RuleThatDoesNotExist",
                            Configuration("Missing", "Rule", {Text("RuleSelection", "Nope")}),
                            false,
                            {},
                            "no Missing rule []"},
                      Route{"DefaultByNameOnly",
                            Configuration("Fallback", "Default") + "," +
                                Configuration("DEFAULT", "Group"),
                            false,
                            {"DEFAULT"},
                            "default"}),
    [](const ::testing::TestParamInfo<Route>& param) { return std::string(param.param.name); });

// Legal's GroupName Nobody does not match the sender, so its selection comes from LKUseSignature,
// and explicit_signature records that.
TEST_F(SelectionTest, MailNamesItsConfiguration) {
    AddConfig(Configuration("Org", "Group", {Text("GroupName", "*/O=Acme")}) + "," +
              Configuration("Legal", "Group", {Text("GroupName", "Nobody")}) + "," +
              Configuration("DEFAULT", "Default"));
    ServerOptions options;
    options.cache_groups_and_users = true;
    SetServerOptions(options);

    notes::NOTEHANDLE named = NewMail({{"LKUseSignature", "Legal"}});
    auto collection = Search(named);
    EXPECT_EQ(Applied(named), Lines{"Legal"});
    EXPECT_TRUE(collection->explicit_signature);
    // A mail's own choice is not what the sender gets next time.
    EXPECT_EQ(Cache().GetUserConfigurationCache().Count(), 0u);

    // A name with no document gives an empty collection and no default fallback, even though
    // DEFAULT exists.
    notes::NOTEHANDLE missing = NewMail({{"LKUseSignature", "No Such"}});
    collection = Search(missing);
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_TRUE(observer_.Has("named No Such (missing)"));
    EXPECT_FALSE(observer_.Has("default"));
}

// LKUseEmbedded makes the mail note itself the single held document. It is marked as not from the
// database and as explicit, and its charset is UTF-8.
TEST_F(SelectionTest, EmbeddedSignatureIsTheMailItselfAndTakesNothingFromTheDatabase) {
    AddConfig(Configuration("Org", "Group", {Text("GroupName", "*/O=Acme")}) + "," +
              SubSig("Footer", 1));
    notes::NOTEHANDLE mail = NewMail({{"LKUseEmbedded", "1"}, {"ConfigName", "Mine"}});
    auto collection = Search(mail);
    ASSERT_EQ(collection->Count(), 1u);
    EXPECT_EQ(collection->Document(1), mail);
    EXPECT_FALSE(collection->from_database);
    EXPECT_TRUE(collection->explicit_signature);
    EXPECT_EQ(Utf8(collection->charset), "UTF-8");

    notes::NOTEID footer = 0;
    Cache().GetNoteIDFromSubSignatureName(u"Footer", &footer);
    notes::NOTEHANDLE document{};
    ASSERT_EQ(notes::NSFNoteOpen(ConfigDb(), footer, 0, &document), notes::NOERROR);
    // Offering a database document to an embedded collection is refused with a console message
    // about mixing the two kinds.
    const std::string console =
        Console([&] { EXPECT_FALSE(IADDNEWNOTETOCOLLECTION(mail, document, *collection, true)); });
    EXPECT_NE(console.find("Mixing Test and DB Based Signatures"), std::string::npos);
    // The refused document was closed, and the mail note is not closed with
    // the collection.
    notes::NOTE_INFO info;
    EXPECT_EQ(notes::NSFNoteGetInfo(document, &info), notes::ERR_INVALID_HANDLE);
    // Release leaves the mail note open, unlike the refused document above.
    RELEASECONFIGURATIONDOCUMENTS(*collection);
    EXPECT_EQ(notes::NSFNoteGetInfo(mail, &info), notes::NOERROR);
}

// With cache_groups_and_users on, the first search misses the cache and does the full group
// lookup.
TEST_F(SelectionTest, PerUserCacheSparesTheSelection) {
    AddConfig(Configuration("Group", "Group", {Text("GroupName", "Sales")}));
    ServerOptions options;
    options.cache_groups_and_users = true;
    SetServerOptions(options);

    notes::NOTEHANDLE first = NewMail();
    auto collection = Search(first);
    EXPECT_EQ(Applied(first), Lines{"Group"});
    EXPECT_TRUE(observer_.Has("cache miss"));

    // The second search hits the cache entry 'Group', so no membership trace through Sales and
    // Inner is logged.
    notes::NOTEHANDLE second = NewMail();
    collection = Search(second);
    EXPECT_EQ(Applied(second), Lines{"Group"});
    EXPECT_TRUE(observer_.Has("cache hit 'Group'")) << observer_.All();
    EXPECT_FALSE(observer_.Has("match Group member >Sales >Inner"));
}

// A sender who matches nothing is cached with an empty configuration name. The same Cache()
// instance carries that entry into the second search.
TEST_F(SelectionTest, SenderWithoutConfigurationIsNotLookedUpAgain) {
    AddConfig(Configuration("Others", "Group", {Text("GroupName", "Others")}));
    ServerOptions options;
    options.cache_groups_and_users = true;
    SetServerOptions(options);
    auto collection = Search(NewMail());
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_TRUE(observer_.Has("no default"));
    // A configuration that would match now is not seen until the entry expires.
    AddConfig(Configuration("Org", "Group", {Text("GroupName", "*/O=Acme")}));
    // Org would match by wildcard, yet the cached empty entry is used and nothing is taken.
    collection = Search(NewMail());
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_TRUE(observer_.Has("cache hit ''")) << observer_.All();
}

// Ann is a direct member of Excluded, so the configuration matches by wildcard but applies
// nothing. Its names are still stamped, no MAIL_SIG_CONFIGAPPLIED list is written, and the console
// message is matched verbatim.
TEST_F(SelectionTest, ExclusionGroupGivesNothingButTheStamps) {
    AddConfig(Configuration("Org", "Group",
                            {Text("GroupName", "*/O=Acme"), Text("ExclusionGroup", "Excluded"),
                             Text("SignatureCharset", "ISO-8859-1")}));
    notes::NOTEHANDLE mail = NewMail();
    std::unique_ptr<ConfigurationCollection> collection;
    const std::string console = Console([&] { collection = Search(mail); });
    EXPECT_EQ(collection->Count(), 0u);
    EXPECT_EQ(ItemText(mail, "MAIL_SIG_CONFIGNAME"), "Org");
    EXPECT_EQ(ItemText(mail, "MAIL_SIG_SIGNATURENAME"), "Org signature");
    EXPECT_FALSE(notes::NSFItemIsPresent(mail, "MAIL_SIG_CONFIGAPPLIED", 0));
    EXPECT_NE(console.find("user in exclsuion group"), std::string::npos);
    EXPECT_TRUE(observer_.Has("exclusion Excluded member >Excluded")) << observer_.All();
}

// Plain gives no charset, so the collection falls back to UTF-8 and base64 and ignores its
// quoted-printable encoding. Latin gives both, and they are kept along with UnsignFlag,
// InsertAsHeader and EmailInsertType.
TEST_F(SelectionTest, CharsetDefaultsToUtf8AndBase64) {
    AddConfig(Configuration("Plain", "Group",
                            {Text("GroupName", "*/O=Acme"), Text("ConfigurationType", "1"),
                             Text("SignatureEncoding", "quoted-printable")}) +
              "," +
              Configuration("Latin", "Group",
                            {Text("GroupName", "Nobody"), Text("ConfigurationType", "1"),
                             Text("SignatureEncoding", "quoted-printable"),
                             Text("SignatureCharset", "ISO-8859-1"), Text("UnsignFlag", "Y"),
                             Text("InsertAsHeader", "Y"), Text("EmailInsertType", "2")}));
    // Latin's GroupName Nobody keeps it out of this search, so Plain is taken by wildcard.
    auto collection = Search(NewMail());
    EXPECT_EQ(Utf8(collection->charset), "UTF-8");
    EXPECT_EQ(Utf8(collection->transfer_encoding), "base64");
    EXPECT_FALSE(collection->unsign);

    // Naming Latin takes it directly. Options(1) reads the insert settings of the first held
    // document, where EmailInsertType "2" gives mode 2.
    collection = Search(NewMail({{"LKUseSignature", "Latin"}}));
    ASSERT_EQ(collection->Count(), 1u);
    EXPECT_EQ(Utf8(collection->charset), "ISO-8859-1");
    EXPECT_EQ(Utf8(collection->transfer_encoding), "quoted-printable");
    EXPECT_TRUE(collection->unsign);
    EXPECT_TRUE(collection->Options(1).insert_as_header);
    EXPECT_EQ(collection->Options(1).insert_mode, 2u);
}

}  // namespace
}  // namespace zodo::test
