// Configuration records: evaluation order, types, and the field encodings.
#include <gtest/gtest.h>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "config/signature_configuration.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// Each test writes configuration documents with AddConfig and then reads them back through Load,
// so the records reflect both the documents and the view they are opened through.
class ConfigurationTest : public ConfigTest {
  protected:
    // Opens the view into a fresh collection and loads the records from the notes it holds. A
    // failed open is reported through EXPECT_EQ, but loading still runs, so the test goes on to
    // its own checks.
    std::vector<SignatureConfiguration> Load(const char* view = "erizaVavLookupSORT") {
        notes::CollectionGuard collection;
        const ConfigViewRead open = OpenConfigView(ConfigDb(), view, collection);
        EXPECT_EQ(open.failed, ConfigViewRead::kNone);
        return LoadConfigurationNames(ConfigDb(), collection.get());
    }
    // Every configuration gets Form, ConfigName, a SignatureName made of the name plus "
    // signature", and a SignatureType. Items in `more` are appended after these four.
    static std::string Configuration(const std::string& name, const std::string& type,
                                     const std::vector<std::string>& more = {}) {
        std::vector<std::string> items = {Text("Form", "Configuration"), Text("ConfigName", name),
                                          Text("SignatureName", name + " signature"),
                                          Text("SignatureType", type)};
        items.insert(items.end(), more.begin(), more.end());
        return Doc(items);
    }
};

// A missing SortNumber runs on from the document before it in view order: A has 5, so B gets 6.
// Sorting by number then gives C (2), A (5), B (6), and each record keeps the type named by its
// own SignatureType.
TEST_F(ConfigurationTest, SortNumbersRunOnFromTheDocumentBefore) {
    // View order is by ConfigName: A (5), B (none), C (2).
    AddConfig(Configuration("A", "Group", {Number("SortNumber", 5)}) + "," +
              Configuration("B", "Rule") + "," +
              Configuration("C", "Default", {Number("SortNumber", 2)}));
    const auto records = Load();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(Utf8(records[0].GetConfigName()), "C");
    EXPECT_EQ(records[0].GetSortNumber(), 2);
    EXPECT_EQ(Utf8(records[1].GetConfigName()), "A");
    EXPECT_EQ(records[1].GetSortNumber(), 5);
    EXPECT_EQ(Utf8(records[2].GetConfigName()), "B");
    EXPECT_EQ(records[2].GetSortNumber(), 6);
    EXPECT_EQ(records[0].GetType(), SignatureConfiguration::kDefault);
    EXPECT_EQ(records[1].GetType(), SignatureConfiguration::kGroup);
    EXPECT_EQ(records[2].GetType(), SignatureConfiguration::kRule);
    // A nonzero note ID shows that the record carries the note it was read from.
    EXPECT_NE(records[0].GetNoteID(), 0u);
}

// The sort is stable. B (0) comes first, and the three 1s keep the view's ConfigName order A, C, D
// rather than the D, A, C order they were written in.
TEST_F(ConfigurationTest, EqualSortNumbersKeepViewOrder) {
    AddConfig(Configuration("D", "Group", {Number("SortNumber", 1)}) + "," +
              Configuration("A", "Group", {Number("SortNumber", 1)}) + "," +
              Configuration("B", "Group", {Number("SortNumber", 0)}) + "," +
              Configuration("C", "Group", {Number("SortNumber", 1)}));
    const auto records = Load();
    ASSERT_EQ(records.size(), 4u);
    const char* expected[] = {"B", "A", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Utf8(records[i].GetConfigName()), expected[i]) << i;
    }
}

// Type words must match exactly. "group" differs in case and "Rule " has a trailing space, so both
// become kUnknown. The console message quotes the word and the document's SignatureName.
TEST_F(ConfigurationTest, OnlyTheThreeExactTypeWordsAreKnown) {
    AddConfig(Configuration("A", "group") + "," + Configuration("B", "Rule ") + "," +
              Configuration("C", "Default"));
    std::vector<SignatureConfiguration> records;
    const std::string console = Console([&] { records = Load(); });
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].GetType(), SignatureConfiguration::kUnknown);
    EXPECT_EQ(records[1].GetType(), SignatureConfiguration::kUnknown);
    EXPECT_EQ(records[2].GetType(), SignatureConfiguration::kDefault);
    EXPECT_NE(console.find("SignatureConfiguration::SetTypeLMBCS - unknown configuration type "
                           "'group' for document 'A signature'"),
              std::string::npos)
        << console;
}

TEST_F(ConfigurationTest, AnEmptyViewGivesAnEmptyResult) {
    EXPECT_TRUE(Load().empty());
}

// Each case writes one value to four items at once, so the four readers are compared on identical
// input. Only "Y" sets a flag, and only "1" sets UseHTMLFile. HasRelated holds for "Y", an empty
// text or an absent item. The number reader takes leading digits after spaces, so " 12abc" gives
// 12.
TEST_F(ConfigurationTest, FieldEncodings) {
    notes::NOTEHANDLE note = Mail();
    struct Case {
        const char* value;  // nullptr: item absent
        bool flag, html_file, has_related;
        long number;
    } cases[] = {
        {"Y", true, false, true, 0},         {"Yes", false, false, false, 0},
        {"y", false, false, false, 0},       {"Y ", false, false, false, 0},
        {"1", false, true, false, 1},        {"", false, false, true, 0},
        {nullptr, false, false, true, 0},    {"N", false, false, false, 0},
        {" 12abc", false, false, false, 12},
    };
    for (const Case& c : cases) {
        for (const char* item : {"UnsignFlag", "UseHTMLFile", "HasRelated", "ConfigurationType"}) {
            // Deleting first makes the absent case truly absent, instead of leaving the previous
            // case's value in place.
            notes::NSFItemDelete(note, item, 0);
            if (c.value != nullptr) {
                notes::NSFItemSetText(note, item, c.value, notes::MAXWORD);
            }
        }
        const std::string what = c.value ? c.value : "(absent)";
        EXPECT_EQ(ReadFlagField(note, "UnsignFlag"), c.flag) << what;
        EXPECT_EQ(ReadUseHTMLFileField(note), c.html_file) << what;
        EXPECT_EQ(ReadHasRelatedField(note), c.has_related) << what;
        EXPECT_EQ(ReadNumberTextField(note, "ConfigurationType"), c.number) << what;
    }
    // Only the exact texts "1" and "2" give an insert mode. "3", an empty text and "01" all read
    // as 0.
    for (auto [text, mode] : {std::pair{"1", 1u}, {"2", 2u}, {"3", 0u}, {"", 0u}, {"01", 0u}}) {
        notes::NSFItemSetText(note, "EmailInsertType", text, notes::MAXWORD);
        EXPECT_EQ(ReadEmailInsertType(note), mode) << text;
    }
}

}  // namespace
}  // namespace zodo::test
