// "!groupmember", "!intext" and "!rule" through the template engine, and
// the rule look-up they share with the rule conditions.
#include <gtest/gtest.h>

#include "platform/ini.h"
#include "template/parser.h"
#include "template/rules.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

class ConditionCommandsTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        AddDirectory(Doc({Text("Form", "Person"), List("FullName", {"CN=Ann Lee/O=Acme"})}) + "," +
                     Doc({Text("Form", "Group"), List("ListName", {"Sales"}),
                          List("Members", {"Ann Lee/Acme"})}) +
                     "," +
                     Doc({Text("Form", "Group"), List("ListName", {"Everyone"}),
                          List("Members", {"Sales"})}) +
                     "," +
                     Doc({Text("Form", "Group"), List("ListName", {"Support"}),
                          List("Members", {"Bob Roe/Acme"})}));
        AddConfig(
            Doc({Text("Form", "Rule"), Text("RuleName", "Urgent"),
                 Text("RuleDetails", "Subject = \"urgent\"")}) +
            "," +
            Doc({Text("Form", "Rule"), Text("RuleName", "Tagged"),
                 Text("RuleDetails", "\"(!field name=Subject !)\" = \"urgent\"")}) +
            "," +
            Doc({Text("Form", "Rule"), Text("RuleName", "Broken"), Text("RuleDetails", "@If((")}));
        ASSERT_EQ(notes::OSSetEnvironmentVariable("Domain", "acme.example"), notes::NOERROR);
        notes::NSFItemSetText(Mail(), "Subject", "urgent", notes::MAXWORD);
    }
    void TearDown() override {
        notes::OSSetEnvironmentVariable("LKZodoDB", "");
        ConfigTest::TearDown();
    }

    std::string Expand(const std::string& text) {
        icu::UnicodeString expanded = icu::UnicodeString::fromUTF8(text);
        FINDCOMMAND(nullptr, Mail(), expanded, kOutputValue, nullptr, nullptr);
        return Utf8(expanded);
    }
};

struct ConditionCase {
    const char* tag;
    const char* result;
};

TEST_F(ConditionCommandsTest, GroupMemberAnswersInLowerCaseWords) {
    const ConditionCase cases[] = {
        {R"((!groupmember name="Ann Lee/Acme" group=Sales !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group=sALES !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group=Everyone !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group=Support !))", "@false"},
        {R"((!groupmember name="Ann Lee/Acme" group="No Such Group" !))", "@false"},
        {R"((!groupmember name="Ann Lee/Acme" group=Sales type=OLD !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group=Everyone type=OLD !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group=Support type=OLD !))", "@false"},
        {R"((!groupmember name="Ann Lee/Acme" group=sales type=old !))", "@true"},
        // the group list holds the user's own names; the directory walk
        // knows only groups
        {R"((!groupmember name="Ann Lee/Acme" group="ann lee/acme" !))", "@true"},
        {R"((!groupmember name="Ann Lee/Acme" group="Ann Lee/Acme" type=OLD !))", "@false"},
        {R"((!groupmember name="Nobody Here/Acme" group=Sales !))", "@false"},
        {R"((!groupmember name="Ann Lee/Acme" !))", "@false"},
        {R"((!groupmember group=Sales !))", "@false"},
        // the whole condition a template formula would hold
        {R"(@If((!groupmember name="Ann Lee/Acme" group=Sales !); "a"; "b"))",
         R"(@If(@true; "a"; "b"))"},
    };
    for (const ConditionCase& c : cases) {
        EXPECT_EQ(Expand(c.tag), c.result) << c.tag;
    }
    const std::string console = Console([&] { Expand("(!groupmember group=Sales !)"); });
    EXPECT_NE(console.find("DOGROUPMEMBER-Param-name-FAILED returning @False"), std::string::npos)
        << console;
    const std::string console2 = Console([&] { Expand("(!groupmember name=Ann !)"); });
    EXPECT_NE(console2.find("DOGROUPMEMBER-Param-group-FAILED returning false"), std::string::npos)
        << console2;
}

TEST_F(ConditionCommandsTest, InTextAnswersInCapitalisedWordsAndTrueWhenUndecided) {
    struct RecipientCase {
        std::vector<std::string> recipients;
        const char* tag;
        const char* result;
    } cases[] = {
        {{"Ann Lee/Acme", "Bob Roe"}, "(!intext type=INT !)", "@True"},
        {{"Ann Lee/Acme", "Bob Roe"}, "(!intext type=int !)", "@True"},
        {{"Ann Lee/Acme", "Bob Roe"}, "(!intext type=EXTL !)", "@False"},
        {{"ann@acme.example", "zed@outside.example"}, "(!intext type=INT !)", "@False"},
        {{"ann@acme.example", "zed@outside.example"}, "(!intext type=Extl !)", "@True"},
        {{"ann@ACME.EXAMPLE"}, "(!intext type=EXTL !)", "@False"},
        {{}, "(!intext type=INT !)", "@True"},
        {{}, "(!intext type=EXTL !)", "@True"},
        // undecidable: the tag counts as external
        {{"Ann Lee/Acme"}, "(!intext type=INTERNAL !)", "@True"},
        {{"Ann Lee/Acme"}, "(!intext !)", "@True"},
        {{"Ann Lee/Acme"}, "(!intext type= !)", "@True"},
    };
    for (const RecipientCase& c : cases) {
        SetList("Recipients", c.recipients);
        EXPECT_EQ(Expand(c.tag), c.result) << c.tag << testing::PrintToString(c.recipients);
    }
    SetList("Recipients", {"Ann Lee/Acme"});
    std::string console = Console([&] { Expand("(!intext type=X !)"); });
    EXPECT_NE(console.find("DoSubSigLookup-TYPE Param unknown value - setting external to @true"),
              std::string::npos)
        << console;
    console = Console([&] { Expand("(!intext !)"); });
    EXPECT_NE(console.find("DoSubSigLookup-TYPE Param not found - setting external to @true"),
              std::string::npos)
        << console;

    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKZodoDB", "missing.nsf"), notes::NOERROR);
    std::string result;
    console = Console([&] { result = Expand("(!intext type=INT !)"); });
    EXPECT_EQ(result, "@True");
    EXPECT_NE(console.find("DOSUBSIGLOOKUP-failed to open zodo database"), std::string::npos)
        << console;
}

TEST_F(ConditionCommandsTest, RuleInsertsItsTextOrEvaluatesIt) {
    const ConditionCase cases[] = {
        {"(!rule name=Urgent run=Y !)", "@true"},
        {"(!rule name=uRGENT run=Yes !)", "@true"},
        // evaluated as stored: the tag inside is a literal string here
        {"(!rule name=Tagged run=Y !)", "@false"},
        {"(!rule name=Broken run=Y !)", "@true"},  // a broken formula fails open
        {"(!rule name=Urgent !)", "Subject = \"urgent\""},
        {"(!rule name=Urgent run=y !)", "Subject = \"urgent\""},
        {"(!rule name=Urgent run=N !)", "Subject = \"urgent\""},
        // an inserted text is scanned for tags like any result
        {"(!rule name=Tagged !)", "\"urgent\" = \"urgent\""},
        {"[(!rule name=Missing run=Y !)]", "[]"},
        {"[(!rule name=Missing !)]", "[]"},
        {"[(!rule run=Y !)]", "[]"},
    };
    for (const ConditionCase& c : cases) {
        EXPECT_EQ(Expand(c.tag), c.result) << c.tag;
    }
    notes::NSFItemSetText(Mail(), "Subject", "routine", notes::MAXWORD);
    EXPECT_EQ(Expand("(!rule name=Urgent run=Y !)"), "@false");

    std::string console = Console([&] { Expand("(!rule name=Missing !)"); });
    EXPECT_NE(console.find("GERULETEXT-Failed to find Rule 'Missing'."), std::string::npos)
        << console;
    EXPECT_NE(console.find("DORULE-Failed to get rule Text"), std::string::npos) << console;
    console = Console([&] { Expand("(!rule run=Y !)"); });
    EXPECT_NE(console.find("DORULE-Param-name-FAILED"), std::string::npos) << console;

    ASSERT_EQ(notes::OSSetEnvironmentVariable("LKZodoDB", "missing.nsf"), notes::NOERROR);
    std::string result;
    console = Console([&] { result = Expand("[(!rule name=Urgent !)]"); });
    EXPECT_EQ(result, "[]");
    EXPECT_NE(console.find("DORULE-failed to get zodo database"), std::string::npos) << console;
}

TEST_F(ConditionCommandsTest, RuleConditionsExpandTagsBeforeEvaluating) {
    icu::UnicodeString text;
    ASSERT_TRUE(GERULETEXT(ConfigDb(), u"urgent", text));
    EXPECT_EQ(Utf8(text), "Subject = \"urgent\"");
    EXPECT_FALSE(GERULETEXT(ConfigDb(), u"Missing", text));
    EXPECT_EQ(Utf8(text), "Subject = \"urgent\"");  // untouched

    EXPECT_TRUE(DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Urgent", nullptr));
    EXPECT_TRUE(DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Tagged", nullptr));
    EXPECT_TRUE(DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Broken", nullptr));
    notes::NSFItemSetText(Mail(), "Subject", "routine", notes::MAXWORD);
    EXPECT_FALSE(DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Urgent", nullptr));
    EXPECT_FALSE(DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Tagged", nullptr));
    bool answer = true;
    const std::string console =
        Console([&] { answer = DoesRuleEvaluateToTrue(ConfigDb(), Mail(), u"Missing", nullptr); });
    EXPECT_FALSE(answer);
    EXPECT_NE(console.find("DoesRuleEvaluateToTrue-Failed to get rule text - returning @false"),
              std::string::npos)
        << console;
}

}  // namespace
}  // namespace zodo::test
