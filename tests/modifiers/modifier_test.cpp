// Modifier rules: loading, order, pattern compilation, replacement, lookup
// mode and the limits on runaway patterns.
#include <gtest/gtest.h>

#include <chrono>

#include "modifiers/email_modifier.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// Passed to Doc as the identifier of the modifier document and again with each rule document built
// in Load, so the modifier and every rule of a test share this one value.
constexpr const char* kCompiledModifierUnid = "000000000000000000000000000000A1";

// Each test first calls Load, which writes the modifier and its rules into the configuration
// database and reads them into modifier_; Apply then runs one loaded rule on a text.
class ModifierTest : public ConfigTest {
  protected:
    // Loads the modifier document with the given rules (JSON item lists).
    void Load(const std::vector<std::vector<std::string>>& rules) {
        // The modifier is named "M", the same name SetModifierName is given below; the runaway
        // test's console message starts the rule's name with it.
        std::string docs = Doc({Text("Form", "MailModifier"), Text("MailModifierName", "M")},
                               kCompiledModifierUnid);
        for (const auto& items : rules) {
            std::vector<std::string> with_form = items;
            // Each rule's items get the form name put in front, so callers list only the rule's
            // own fields.
            with_form.insert(with_form.begin(), Text("Form", "MailModifierItem"));
            docs += "," + Doc(with_form, "", kCompiledModifierUnid);
        }
        // All documents go in as one comma-joined text in a single AddConfig call, with the
        // modifier first.
        AddConfig(docs);
        notes::UNID unid;
        notes::NoteGuard note;
        // An ASSERT here returns from Load only, so a failed open leaves modifier_ without rules
        // and the test's own checks then fail.
        ASSERT_EQ(notes::NSFNoteOpen(ConfigDb(), FirstModifierId(), 0, note.out()), notes::NOERROR);
        modifier_.SetModifierName(u"M");
        modifier_.ExtractItems(ConfigDb(), note.get());
    }
    // Reads the note ID of the first entry in the "MailModiferLookup" view; Load relies on the
    // modifier document being that entry.
    notes::NOTEID FirstModifierId() {
        notes::NOTEID id = 0;
        notes::NOTEID view = 0;
        EXPECT_EQ(notes::NIFFindDesignNoteExt(ConfigDb(), "MailModiferLookup",
                                              notes::NOTE_CLASS_VIEW, "", &view),
                  notes::NOERROR);
        notes::CollectionGuard c;
        notes::NIFOpenCollection(ConfigDb(), view, 0, c.out());
        notes::COLLECTIONPOSITION pos;
        notes::MemoryGuard buffer;
        notes::DWORD returned = 0;
        // One entry is read with only the note ID requested, so the returned buffer starts with a
        // single NOTEID.
        notes::NIFReadEntries(c.get(), &pos, notes::NAVIGATE_NEXT, 1, notes::NAVIGATE_NEXT, 1,
                              notes::READ_MASK_NOTEID, buffer.out(), nullptr, nullptr, &returned,
                              nullptr);
        notes::LockedObject ids(buffer.get());
        // The ID is copied out of the locked buffer before the guards release it at return.
        std::memcpy(&id, ids.get(), sizeof id);
        return id;
    }
    // DoReplaceAll returns true when the text was left as it was, as the unchanged checks show;
    // unchanged may be null when the caller does not need it.
    std::string Apply(std::uint32_t rule, const char16_t* input, bool* unchanged = nullptr) {
        icu::UnicodeString out;
        const bool same = modifier_.GetItem(rule)->DoReplaceAll(input, out, Mail(), nullptr);
        if (unchanged != nullptr) {
            *unchanged = same;
        }
        return Utf8(out);
    }
    EmailModifier modifier_;
};

// Builds the items of one regular-expression rule: its order number (default 0), its type text
// (default "1"), its patterns and the replacement text.
std::vector<std::string> Regex(const std::vector<std::string>& patterns, const std::string& with,
                               double order = 0, const std::string& type = "1") {
    return {Number("LinkNumber", order), Text("MailModifierItemType", type),
            List("MailModifierItemRegExp", patterns), Text("MailModifierItemReplaceText", with)};
}

TEST_F(ModifierTest, PatternsApplyInTurnAndRulesSortByOrder) {
    // The orders 3, 1, 1, 2 load as b (1), c (1), zzz (2), then a/bb (3); the two rules of order 1
    // keep the order in which they were written.
    Load({Regex({"a", "bb"}, "b", 3), Regex({"b"}, "B", 1, "01"), Regex({"c"}, "C", 1, "1 "),
          Regex({"zzz"}, "-", 2)});
    ASSERT_EQ(modifier_.GetItemCount(), 4u);
    // An index past the last rule gives null rather than failing.
    EXPECT_EQ(modifier_.GetItem(4), nullptr);
    // order 1, 1 (table order kept), 2, 3
    EXPECT_EQ(Utf8(modifier_.GetItem(0)->pattern_texts[0]), "b");
    EXPECT_EQ(Utf8(modifier_.GetItem(1)->pattern_texts[0]), "c");
    // Only the exact type text "1" loads as a body rule here; "01" and "1 " both load as field
    // rules.
    EXPECT_EQ(modifier_.GetItem(0)->rule_type_, EmailModifyItems::kFieldRule);  // "01"
    EXPECT_EQ(modifier_.GetItem(1)->rule_type_, EmailModifyItems::kFieldRule);  // "1 "
    EXPECT_EQ(modifier_.GetItem(3)->rule_type_, EmailModifyItems::kBodyRule);
    bool unchanged = false;
    // The patterns run one after another on the running result: "a" to "b" turns "aab" into "bbb",
    // then "bb" to "b" replaces the first pair and leaves "bb".
    EXPECT_EQ(Apply(3, u"aab", &unchanged), "bb");  // "bbb" after the first pattern
    EXPECT_FALSE(unchanged);
    EXPECT_EQ(Apply(2, u"no match here", &unchanged), "no match here");
    EXPECT_TRUE(unchanged);
}

TEST_F(ModifierTest, BackslashesAreUnescapedBeforeCompiling) {
    // Stored texts: "\\d" (doubled) and "\d" (single).
    Load({Regex({"\\\\d"}, "#", 1), Regex({"\\d"}, "#", 2), Regex({"(\\\\w+)@old"}, "$1@new", 3)});
    EXPECT_EQ(Apply(0, u"d7"), "d#");
    EXPECT_EQ(Apply(1, u"d7"), "#7");
    EXPECT_EQ(Apply(2, u"ann@old"), "ann@new");
}

TEST_F(ModifierTest, ARuleWithABadPatternChangesNothing) {
    // One pattern that fails to compile, "(", makes the whole rule invalid even though "ok" alone
    // would compile; the second rule's list holds only an empty pattern.
    Load({Regex({"ok", "("}, "x"), Regex({""}, "x", 1)});
    icu::UnicodeString out(u"untouched");
    // out is not reset from the input: an invalid rule reports the text as unchanged and leaves
    // out exactly as it was.
    EXPECT_TRUE(modifier_.GetItem(0)->DoReplaceAll(u"ok", out, Mail(), nullptr));
    EXPECT_EQ(Utf8(out), "untouched");
    EXPECT_FALSE(modifier_.GetItem(0)->valid);
    EXPECT_FALSE(modifier_.GetItem(1)->valid);  // a list of one empty entry has none
}

TEST_F(ModifierTest, ModesAndLookups) {
    // The directory gets one person whose full name is the lookup key and whose InternetAddress
    // the lookup rule returns.
    AddDirectory(Doc({Text("Form", "Person"), List("FullName", {"Ann Lee/Acme"}),
                      Text("InternetAddress", "ann@acme.example")}));
    // All three rules have type "2"; only the first, with field type "2", a view and a field name,
    // is in lookup mode, while field type "0" and no field type both give mode 1.
    Load({{Text("MailModifierItemType", "2"), Text("MailModifierItemTypeField", "2"),
           Text("MailModifierItemViewName", "($Users)"),
           Text("MailModifierItemFieldName", "InternetAddress")},
          {Text("MailModifierItemType", "2"), Text("MailModifierItemTypeField", "0"),
           List("MailModifierItemRegExp", {"x"})},
          {Text("MailModifierItemType", "2"), List("MailModifierItemRegExp", {"x"})}});
    EmailModifyItems* lookup = modifier_.GetItem(0);
    ASSERT_TRUE(lookup->IsLookupMode());
    EXPECT_TRUE(lookup->valid);
    EXPECT_EQ(modifier_.GetItem(1)->mode_, 1);
    EXPECT_EQ(modifier_.GetItem(2)->mode_, 1);
    bool unchanged = false;
    EXPECT_EQ(Apply(0, u"Ann Lee/Acme", &unchanged), "ann@acme.example");
    EXPECT_FALSE(unchanged);
    // A key with no directory match returns the input and counts as unchanged.
    EXPECT_EQ(Apply(0, u"Nobody", &unchanged), "Nobody");
    EXPECT_TRUE(unchanged);
}

TEST_F(ModifierTest, ARunawayPatternStopsAtItsLimit) {
    // Nested quantifiers on 40 a's followed by "!" make "(a+)+$" try a huge number of splits
    // before failing, and the per-pattern time limit cuts that short.
    Load({{Text("MailModifierItemType", "1"), Text("MailModifierItemDescription", "greedy"),
           List("MailModifierItemRegExp", {"(a+)+$", "!"}),
           Text("MailModifierItemReplaceText", "?")}});
    const std::u16string input = std::u16string(40, u'a') + u"!";
    std::string result;
    const auto start = std::chrono::steady_clock::now();
    const std::string console = Console([&] { result = Apply(0, input.c_str()); });
    // The whole Apply, with the limit reached, must finish within 20 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // the first pattern counts as no match, the second still runs
    EXPECT_EQ(result, std::string(40, 'a') + "?");
    // The message counts patterns from 1 and names the rule by the modifier name and the
    // description joined with a slash.
    EXPECT_NE(console.find("regular expression 1 of rule 'M/greedy' stopped at its time limit"),
              std::string::npos)
        << console;
}

}  // namespace
}  // namespace zodo::test
