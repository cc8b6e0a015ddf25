// Applying modifiers to a mail: finding the configuration's modifier,
// field rules on single and multi-valued fields, the Internet-address
// completion, body rules, and one modifier shared by two threads that
// each pass their own look-up context.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/note_text.h"
#include "config/signature_cache.h"
#include "modifiers/apply_modifiers.h"
#include "modifiers/email_modifier.h"
#include "platform/ini.h"
#include "template/expansion_values.h"
#include "template/parser.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {
namespace {

// Passed as the id of the modifier document, and in third position to each rule document in Load;
// that shared value links the rules to the modifier.
constexpr const char* kModifierUnid = "00000000000000000000000000000E01";

// Builds one rule document's items. Type "1" is a body rule and "2" a field rule, as the tests use
// them. LinkNumber gives the order, and the patterns are stored as a text list.
std::vector<std::string> Rule(double order, const std::string& type, const std::string& field,
                              const std::vector<std::string>& patterns, const std::string& with) {
    return {Text("Form", "MailModifierItem"),         Number("LinkNumber", order),
            Text("MailModifierItemType", type),       Text("MailModifierItemOtherField", field),
            List("MailModifierItemRegExp", patterns), Text("MailModifierItemReplaceText", with)};
}

class ApplyModifiersTest : public ConfigTest {
  protected:
    // Domain makes "@AcmeDomain" addresses count as the own domain. The directory holds three
    // persons; the third has no InternetAddress, so address completion yields "." for it.
    void SetUp() override {
        ConfigTest::SetUp();
        notes::OSSetEnvironmentVariable("Domain", "AcmeDomain");
        AddDirectory(
            Doc({Text("Form", "Person"), List("FullName", {"CN=Ann Lee/O=Acme", "Ann Lee"}),
                 Text("InternetAddress", "ann@acme.example")}) +
            "," +
            Doc({Text("Form", "Person"), List("FullName", {"CN=Bob Ngata/O=Acme"}),
                 Text("InternetAddress", "bob@acme.example")}) +
            "," + Doc({Text("Form", "Person"), List("FullName", {"CN=No Mail/O=Acme"})}));
    }
    void TearDown() override {
        // Clears Domain again so it does not carry over into later tests.
        notes::OSSetEnvironmentVariable("Domain", "");
        ConfigTest::TearDown();
    }
    // The modifier "M" with these rules, loaded through the signature cache.
    const EmailModifier* Load(const std::vector<std::vector<std::string>>& rules) {
        // Rule documents are joined onto the modifier document with commas. A new SignatureCache
        // is made on each call so that it reads this configuration. The returned pointer belongs
        // to cache_ and stays valid until the next Load.
        std::string docs =
            Doc({Text("Form", "MailModifier"), Text("MailModifierName", "M")}, kModifierUnid);
        for (const auto& items : rules) {
            docs += "," + Doc(items, "", kModifierUnid);
        }
        AddConfig(docs);
        cache_ = std::make_unique<SignatureCache>();
        return cache_->GetEmailModifierByName(u"M");
    }
    // Every entry of the item, converted to UTF-8; a single-valued item gives one entry.
    std::vector<std::string> Values(const char* item) {
        std::vector<std::string> out;
        for (const icu::UnicodeString& v : ReadItemTextList(Mail(), item)) {
            out.push_back(Utf8(v));
        }
        return out;
    }

    std::unique_ptr<SignatureCache> cache_;
    // The look-up context passed to ApplyOtherFieldRegularExpression by most tests.
    CachedLookups lookups_;
};

TEST_F(ApplyModifiersTest, GetModifierNameFindsTheExactName) {
    Load({});
    struct Case {
        const char* name;  // null: no ModifierName item
        bool found;
        const char* logged;
    };
    // Names are matched case-sensitively, so "m" misses. An empty name and an absent item log the
    // same message.
    const Case cases[] = {
        {"M", true, ""},
        {"m", false, "GetModifierName-The modifier below was not found"},
        {"", false, "GetModifierName-no EmailModidifier associated"},
        {nullptr, false, "GetModifierName-no EmailModidifier associated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(none)" : c.name);
        // A new note for each case, so a ModifierName set in an earlier case cannot leak into the
        // next.
        notes::NoteGuard config;
        ASSERT_EQ(notes::NSFNoteCreate(ConfigDb(), config.out()), notes::NOERROR);
        if (c.name != nullptr) {
            notes::NSFItemSetText(config.get(), "ModifierName", c.name, notes::MAXWORD);
        }
        const EmailModifier* found = nullptr;
        const std::string console =
            Console([&] { found = GetModifierName(config.get(), cache_.get()); });
        EXPECT_EQ(found != nullptr, c.found);
        EXPECT_NE(console.find(c.logged), std::string::npos);
    }
}

// Trace: the stored pattern "\\[EXT\\]\\s*" is unescaped to \[EXT\]\s*, which strips "[EXT] " and
// leaves "Hello". Rule 4 is a body rule, so Subject never becomes "BODY ONLY". A rule for a
// missing field creates no item, and a non-matching rule leaves Category as it is.
TEST_F(ApplyModifiersTest, FieldRulesOnSimpleAndListFields) {
    // Stored patterns are backslash-unescaped once: "\\[" reaches ICU as "\[".
    const EmailModifier* modifier =
        Load({Rule(1, "2", "Subject", {R"(\\[EXT\\]\\s*)"}, ""),
              Rule(2, "2", "Keywords", {"^old$"}, "new"), Rule(3, "2", "Absent", {"x"}, "y"),
              Rule(4, "1", "Subject", {"Hello"}, "BODY ONLY"),  // a body rule: not for fields
              Rule(5, "2", "Category", {"nomatch"}, "z")});
    ASSERT_NE(modifier, nullptr);
    notes::NSFItemSetText(Mail(), "Subject", "[EXT] Hello", notes::MAXWORD);
    // Backslashes in the first entry check that the field's own text is not unescaped when it is
    // written back.
    SetList("Keywords", {R"(C:\keep\this)", "old"});
    notes::NSFItemSetText(Mail(), "Category", "same", notes::MAXWORD);
    ApplyOtherFieldRegularExpression(Mail(), modifier, &lookups_);
    EXPECT_EQ(Values("Subject"), (std::vector<std::string>{"Hello"}));
    // Only the second entry matched; the first comes back as the mail had it.
    EXPECT_EQ(Values("Keywords"), (std::vector<std::string>{R"(C:\keep\this)", "new"}));
    EXPECT_FALSE(notes::NSFItemIsPresent(Mail(), "Absent", 0));
    EXPECT_EQ(Values("Category"), (std::vector<std::string>{"same"}));
}

TEST_F(ApplyModifiersTest, ALongSimpleFieldIsRewrittenWhole) {
    // The 6000-character tail checks that the rewritten value is neither cut off nor split.
    const EmailModifier* modifier = Load({Rule(1, "2", "Subject", {"^start"}, "begin")});
    const std::string tail(6000, 'x');
    notes::NSFItemSetText(Mail(), "Subject", ("start" + tail).c_str(), notes::MAXWORD);
    ApplyOtherFieldRegularExpression(Mail(), modifier, &lookups_);
    EXPECT_EQ(Values("Subject"), (std::vector<std::string>{"begin" + tail}));
}

TEST_F(ApplyModifiersTest, InternetAddressesAreCompletedFromTheDirectory) {
    const EmailModifier* modifier = Load({});
    ASSERT_NE(modifier, nullptr);
    SetList("From", {"CN=Ann Lee/O=Acme@AcmeDomain"});
    // own domain: by the name part; another domain: the whole entry; a
    // person unknown or without an address: "."
    SetList("SendTo",
            {"Ann Lee/Acme@acmedomain", "Nobody@AcmeDomain", "bob@acme.example", "No Mail/Acme"});
    SetList("CopyTo", {"Bob Ngata/Acme@AcmeDomain"});
    // An iNetCopyTo already on the mail is kept, even though CopyTo could be completed.
    SetList("iNetCopyTo", {"kept@example.com"});
    // A list holding only an empty entry produces no iNetBlindCopyTo at all.
    SetList("BlindCopyTo", {""});
    ApplyOtherFieldRegularExpression(Mail(), modifier, &lookups_);
    EXPECT_EQ(Values("iNetFrom"), (std::vector<std::string>{"ann@acme.example"}));
    EXPECT_EQ(Values("iNetSendTo"),
              (std::vector<std::string>{"ann@acme.example", ".", "bob@acme.example", "."}));
    EXPECT_EQ(Values("iNetCopyTo"), (std::vector<std::string>{"kept@example.com"}));
    EXPECT_FALSE(notes::NSFItemIsPresent(Mail(), "iNetBlindCopyTo", 0));

    // A two-byte buffer has room for one character and the terminator, hence "a".
    char out[2] = {};
    GetInetAddress("CN=Ann Lee/O=Acme", out, sizeof out);  // does not fit: cut, terminated
    EXPECT_STREQ(out, "a");
}

TEST_F(ApplyModifiersTest, BodyRulesRewriteTextAndFieldRulesDoNot) {
    // Patterns are unescaped once: "(\\\\d{3})" in source becomes (\d{3}) in the regex. "555-0101"
    // then yields $1 "555" and $2 "0101", giving "555 0101". The Subject field rule is not applied
    // to body text, so "color" stays.
    const EmailModifier* modifier =
        Load({Rule(1, "1", "", {"colour"}, "color"), Rule(2, "2", "Subject", {"color"}, "X"),
              Rule(3, "1", "", {"(\\\\d{3})-(\\\\d{4})"}, "$1 $2")});
    ASSERT_NE(modifier, nullptr);
    icu::UnicodeString text(u"Our colour line: 555-0101");
    EXPECT_TRUE(ApplyRegularExpressionToUncodeString(modifier, text, &lookups_));
    EXPECT_EQ(Utf8(text), "Our color line: 555 0101");
    icu::UnicodeString plain(u"nothing to do");
    // The return is true only when the text changed; it is false when no rule matched or the
    // modifier is null.
    EXPECT_FALSE(ApplyRegularExpressionToUncodeString(modifier, plain, &lookups_));
    EXPECT_EQ(Utf8(plain), "nothing to do");
    EXPECT_FALSE(ApplyRegularExpressionToUncodeString(nullptr, plain, &lookups_));
}

// A directory look-up rule looks the field's text up as one key: quotes or
// tags in it cannot change the look-up, nor run.
TEST_F(ApplyModifiersTest, ADirectoryLookUpTakesTheFieldAsOneKey) {
    // TypeField "2" with a view and field makes this a directory look-up rule: the Subject is
    // replaced by the InternetAddress found under it in $Users. The Secret item is set so that any
    // expansion of the tag case would show "SECRET".
    const EmailModifier* modifier = Load(
        {{Text("Form", "MailModifierItem"), Number("LinkNumber", 1),
          Text("MailModifierItemType", "2"), Text("MailModifierItemTypeField", "2"),
          Text("MailModifierItemOtherField", "Subject"), Text("MailModifierItemViewName", "$Users"),
          Text("MailModifierItemFieldName", "InternetAddress")}});
    ASSERT_NE(modifier, nullptr);
    struct Case {
        const char* subject;
        const char* after;
    } cases[] = {
        {"Ann Lee", "ann@acme.example"},
        {"Ann Lee\" field=\"FullName", "Ann Lee\" field=\"FullName"},
        {"Ann Lee\" view=\"$Users\" key=\"Bob Ngata", "Ann Lee\" view=\"$Users\" key=\"Bob Ngata"},
        {"(!field name=Secret !)", "(!field name=Secret !)"},
    };
    notes::NSFItemSetText(Mail(), "Secret", "SECRET", notes::MAXWORD);
    for (const Case& c : cases) {
        notes::NSFItemSetText(Mail(), "Subject", c.subject, notes::MAXWORD);
        // A new context per case, so a value cached by an earlier case cannot answer this one.
        CachedLookups lookups;
        ApplyOtherFieldRegularExpression(Mail(), modifier, &lookups);
        EXPECT_EQ(Values("Subject"), std::vector<std::string>{c.after}) << c.subject;
    }
}

// Directory look-up rules expand a tag with the caller's context: two
// threads sharing the modifier must each fill their own cache only.
TEST_F(ApplyModifiersTest, TwoThreadsShareAModifierWithTheirOwnContexts) {
    const EmailModifier* modifier = Load(
        {{Text("Form", "MailModifierItem"), Number("LinkNumber", 1),
          Text("MailModifierItemType", "2"), Text("MailModifierItemTypeField", "2"),
          Text("MailModifierItemOtherField", "Subject"), Text("MailModifierItemViewName", "$Users"),
          Text("MailModifierItemFieldName", "InternetAddress")}});
    ASSERT_NE(modifier, nullptr);
    // Each worker opens its own handle on this database and creates its notes there, so only the
    // modifier and the directory are shared.
    ASSERT_EQ(notes::NSFDbCreate("threads.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    // Both threads increment it, hence atomic.
    std::atomic<int> wrong{0};
    auto worker = [&](const char* name, const char* address, CachedLookups* context) {
        notes::DatabaseGuard db;
        notes::NSFDbOpen("threads.nsf", db.out());
        for (int i = 0; i < 50; ++i) {
            notes::NoteGuard note;
            notes::NSFNoteCreate(db.get(), note.out());
            notes::NSFItemSetText(note.get(), "Subject", name, notes::MAXWORD);
            ApplyOtherFieldRegularExpression(note.get(), modifier, context);
            char subject[100] = {};
            notes::NSFItemGetText(note.get(), "Subject", subject, sizeof subject);
            if (std::string(subject) != address) {
                ++wrong;
            }
        }
    };
    CachedLookups ann;
    CachedLookups bob;
    std::thread a(worker, "Ann Lee", "ann@acme.example", &ann);
    // Bob is looked up by his full canonical name, Ann by her short name; each worker runs 50
    // notes with its own context.
    std::thread b(worker, "CN=Bob Ngata/O=Acme", "bob@acme.example", &bob);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // The mail's text stands in the tag as a value (template/expansion_values.h).
    const auto tag_for = [](const char16_t* input) {
        return TagCacheKey(icu::UnicodeString(u"(!namelookup view=\"$Users\" key=\"") +
                               DataValue(input) + u"\" field=\"InternetAddress\"!)",
                           kOutputValue);
    };
    const icu::UnicodeString ann_tag = tag_for(u"Ann Lee");
    const icu::UnicodeString bob_tag = tag_for(u"CN=Bob Ngata/O=Acme");
    icu::UnicodeString value;
    // Each context holds only its own thread's key, which shows the threads never wrote into each
    // other's cache.
    EXPECT_TRUE(ann.GetCacheValue(ann_tag, value));
    EXPECT_FALSE(ann.GetCacheValue(bob_tag, value));
    EXPECT_TRUE(bob.GetCacheValue(bob_tag, value));
    EXPECT_FALSE(bob.GetCacheValue(ann_tag, value));
}

}  // namespace
}  // namespace zodo::test
