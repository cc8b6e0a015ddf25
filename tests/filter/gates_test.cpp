// The global filter and the internal-sender test.
#include <gtest/gtest.h>

#include "filter/filter.h"
#include "settings/server_config.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// Every test starts with a mail whose Subject is "stop"; Passes puts only the given filter formula
// into the server options and runs the global filter on that mail.
class GatesTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        notes::NSFItemSetText(Mail(), "Subject", "stop", notes::MAXWORD);
    }
    bool Passes(const std::string& formula) {
        ServerOptions options;
        options.filter_formula = formula;
        SetServerOptions(options);
        return HasEmailPassedFilter(ConfigDb(), Mail(), nullptr);
    }
};

// The filter stops the mail only when the formula yields 0 or false; an empty formula, an empty
// string and 1 all let it pass.
TEST_F(GatesTest, TheFilterStopsOnlyOnZero) {
    EXPECT_TRUE(Passes(""));
    EXPECT_TRUE(Passes("\"\""));
    EXPECT_TRUE(Passes("1"));
    EXPECT_FALSE(Passes("0"));
    EXPECT_FALSE(Passes("Subject != \"stop\""));
    EXPECT_TRUE(Passes("Subject != \"go\""));
    // template tags are expanded before the formula runs
    EXPECT_FALSE(Passes("\"(!field name=Subject !)\" != \"stop\""));
    std::string console;
    bool passed = false;
    // A formula that does not compile lets the mail through and logs the failure on the console.
    console = Console([&] { passed = Passes("@If(("); });
    EXPECT_TRUE(passed);
    EXPECT_NE(console.find("RunFormula-Failed to compile formula:@If(("), std::string::npos)
        << console;
}

TEST_F(GatesTest, ALongMultiLineFilterFormulaIsKeptWhole) {
    // Written as the administrator's editor stores it: lines separated by
    // NULs, over 2047 bytes in all.
    std::string stored = "REM {" + std::string(3000, 'x') + "};";
    stored += '\0';
    stored += "Subject != \"stop\"";
    notes::NSFItemSetText(Mail(), "FilterFormula", stored.data(),
                          static_cast<notes::WORD>(stored.size()));
    const std::string formula = ReadFilterFormula(Mail());
    // The NUL between the stored lines comes back as CR LF, one byte longer: 3000 x's plus the
    // rest give stored.size() + 1.
    EXPECT_EQ(formula.size(), stored.size() + 1);
    EXPECT_NE(formula.find("};\r\nSubject"), std::string::npos);
    EXPECT_FALSE(Passes(formula));
}

TEST_F(GatesTest, TheSenderIsNamedAsTheDirectoryKnowsThem) {
    AddDirectory(Doc({Text("Form", "Person"), List("FullName", {"CN=Ann Lee/O=Acme", "Annie"}),
                      Text("InternetAddress", "ann@acme.example")}));
    notes::NSFItemSetText(Mail(), "Principal", "Ann Lee <ann@acme.example>", notes::MAXWORD);
    icu::UnicodeString sender;
    // The Principal's address matches the directory's InternetAddress, and the sender is returned
    // as the first FullName, the canonical name.
    EXPECT_TRUE(ISINTERNALUSER(Mail(), sender, nullptr));
    EXPECT_EQ(Utf8(sender), "CN=Ann Lee/O=Acme");

    notes::NSFItemSetText(Mail(), "Principal", "Zed <zed@outside.example>", notes::MAXWORD);
    // The sender is preset so the test can see that a failed lookup leaves it untouched.
    sender = u"unchanged";
    EXPECT_FALSE(ISINTERNALUSER(Mail(), sender, nullptr));
    EXPECT_EQ(Utf8(sender), "unchanged");

    ServerOptions options;
    options.allow_external_users = true;
    SetServerOptions(options);
    // With external users allowed, an unknown sender passes and is named by the bare address taken
    // from the Principal.
    EXPECT_TRUE(ISINTERNALUSER(Mail(), sender, nullptr));
    EXPECT_EQ(Utf8(sender), "zed@outside.example");
}

}  // namespace
}  // namespace zodo::test
