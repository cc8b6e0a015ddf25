// Expanding templates against a mail note, with the configuration database
// and a look-up database of a scratch data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cached_lookups.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/parser.h"
#include "template/trace.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace zodo {
namespace {

using zodo::test::Utf8;

constexpr const char* kConfig = R"json({
  "database": "zodo.nsf",
  "views": [{"name": "CommandLookup", "selection": {"forms": ["Command"]},
             "columns": [{"item": "CommandName", "sort": "ascending"}]}],
  "documents": [
    {"items": [{"name": "Form", "type": "text", "value": "Command"},
               {"name": "CommandName", "type": "text", "value": "(!Greeting!)"},
               {"name": "Command", "type": "text", "value": "Kind regards,\nthe (!field name=Team !) team"}]},
    {"items": [{"name": "Form", "type": "text", "value": "Command"},
               {"name": "CommandName", "type": "text", "value": "(!Echo!)"},
               {"name": "Command", "type": "text", "value": "x(!Echo!)"}]}
  ]})json";

constexpr const char* kPhoneBook = R"json({
  "database": "lookup/phones.nsf",
  "views": [{"name": "ByDept", "selection": {"forms": ["Entry"]},
             "columns": [{"item": "Dept", "sort": "ascending"}]}],
  "documents": [
    {"items": [{"name": "Form", "type": "text", "value": "Entry"},
               {"name": "Dept", "type": "text", "value": "Sales"},
               {"name": "Phone", "type": "text", "value": "+64 1"}]},
    {"items": [{"name": "Form", "type": "text", "value": "Entry"},
               {"name": "Dept", "type": "text", "value": "Sales"},
               {"name": "Phone", "type": "text", "value": "+64 2"}]},
    {"items": [{"name": "Form", "type": "text", "value": "Entry"},
               {"name": "Dept", "type": "text", "value": "Support"},
               {"name": "Phone", "type": "textlist", "value": ["+64 3", "+64 4", "+64 5"]}]}
  ]})json";

constexpr const char* kDirectory = R"json({
  "database": "names.nsf",
  "documents": [
    {"items": [{"name": "Form", "type": "text", "value": "Person"},
               {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme", "Annie"]},
               {"name": "ShortName", "type": "text", "value": "alee"},
               {"name": "InternetAddress", "type": "text", "value": "ann@acme.example"}]}
  ]})json";

class TemplateTest : public ::testing::Test {
  protected:
    TemplateTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        Import(kConfig);
        Import(kPhoneBook);
        Import(kDirectory);
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", mail_db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteCreate(mail_db_.get(), mail_.out()), notes::NOERROR);
        SetText("Subject", "Quarterly figures");
        SetText("Team", "Support");
        SetText("Empty", "");
        SetText("Which", "Subject");
        SetText("StoredFormula", "@UpperCase(Subject)");
        SetText("From", "Ann Lee <ann@acme.example>");
    }

    void Import(const char* json) {
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
    }

    void SetText(const char* name, const char* value) {
        ASSERT_EQ(notes::NSFItemSetText(mail_.get(), name, value, notes::MAXWORD), notes::NOERROR);
    }

    std::string Expand(const char16_t* text, OutputFormat format = kOutputPlainText,
                       CachedLookups* cache = nullptr, bool* expanded = nullptr) {
        icu::UnicodeString work(text);
        bool ok = FINDCOMMAND(cache, mail_.get(), work, format, nullptr, nullptr);
        if (expanded != nullptr) {
            *expanded = ok;
        }
        return Utf8(work);
    }

    test::ScratchDir scratch_;
    notes::DatabaseGuard mail_db_;
    notes::NoteGuard mail_;
};

TEST_F(TemplateTest, TextWithoutTagsIsLeftAlone) {
    bool expanded = true;
    EXPECT_EQ(Expand(u"Plain text, no tags.", kOutputHtml, nullptr, &expanded),
              "Plain text, no tags.");
    EXPECT_FALSE(expanded);
}

TEST_F(TemplateTest, CommandsProduceTheirResults) {
    struct Case {
        const char16_t* text;
        OutputFormat format;
        const char* result;
    } cases[] = {
        // fields and their three message texts
        {u"Re: (!field name=Subject !)", kOutputPlainText, "Re: Quarterly figures"},
        {u"(!field name=Missing !)", kOutputPlainText, "name field not present"},
        {u"(!field name=Empty !)", kOutputPlainText, "FIELD returned empty string"},
        {u"(!field name=Subject!)", kOutputPlainText, "name Param Not found"},
        {u"(!field name=\"Subject\"!)", kOutputPlainText, "Quarterly figures"},
        // nested tags expand inside-out
        {u"(!field name=(!field name=Which !) !)", kOutputPlainText, "Quarterly figures"},
        // layout
        {u"a(!crlf!)b", kOutputPlainText, "a\r\nb"},
        {u"a(!crlf!)b", kOutputHtml, "a<br>b"},
        {u"a(!crlf!)b", kOutputValue, "ab"},
        {u"a(!space!)b", kOutputHtml, "a&nbsp;b"},
        {u"a(!space!)b", kOutputRichText, "a b"},
        {u"(!format!)", kOutputHtml, "1"},
        // formulas
        {u"(!formula text=\"@UpperCase(Subject)\" !)", kOutputPlainText, "QUARTERLY FIGURES"},
        // a formula from the mail would be its sender's code
        {u"[(!formula fromfield=StoredFormula !)]", kOutputPlainText, "[]"},
        {u"(!formula text=\"1+1\" !)", kOutputPlainText, "Number-unsupported use @Text"},
        {u"(!formula text=\"@Text(1+1)\" !)", kOutputPlainText, "2"},
        {u"[(!formula text=\"@NoSuchFunction(1)\" !)]", kOutputPlainText, "[]"},
        {u"[(!formula !)]", kOutputPlainText, "[]"},
        // database look-ups
        {u"(!dblookup db=lookup/phones.nsf view=ByDept key=Support field=Phone !)",
         kOutputPlainText, "+64 3\r\n+64 4\r\n+64 5"},
        {u"(!dblookup db=lookup/phones.nsf view=ByDept key=support field=Phone list=crlf !)",
         kOutputHtml, "+64 3<br>+64 4<br>+64 5"},
        {u"(!dblookup db=lookup/phones.nsf view=ByDept key=Sales field=Phone !)", kOutputPlainText,
         "+64 1+64 2"},
        {u"[(!dblookup db=lookup/phones.nsf view=ByDept key=Nobody field=Phone !)]",
         kOutputPlainText, "[]"},
        {u"[(!dblookup db=nowhere.nsf view=ByDept key=Sales field=Phone !)]", kOutputPlainText,
         "[]"},
        {u"[(!dblookup db=../outside.nsf view=ByDept key=Sales field=Phone !)]", kOutputPlainText,
         "[]"},
        {u"[(!dblookup db=lookup/phones.nsf key=Sales field=Phone !)]", kOutputPlainText, "[]"},
        // the directory
        {u"(!namelookup view=$Users key=alee field=InternetAddress !)", kOutputPlainText,
         "ann@acme.example"},
        {u"(!namelookup view=$Users key=\"Ann Lee/Acme\" field=FullName list=\", \" !)",
         kOutputPlainText, "CN=Ann Lee/O=Acme, Annie"},
        {u"(!namelookup view=$Users key=annie field=FullName !)", kOutputHtml,
         "CN=Ann Lee/O=Acme\r\nAnnie"},
        {u"[(!namelookup view=$Users key=nobody field=FullName !)]", kOutputPlainText, "[]"},
        {u"[(!namelookup key=alee field=FullName !)]", kOutputPlainText, "[]"},
        {u"(!username!)", kOutputPlainText, "CN=Ann Lee/O=Acme"},
        // the digest of "abc" (RFC 1321 test suite)
        {u"(!md5hash hashstring=abc !)", kOutputPlainText, "900150983cd24fb0d6963f7d28e17f72"},
        {u"[(!md5hash !)]", kOutputPlainText, "[]"},
        // user-defined commands are templates; their line breaks become blanks
        {u"(!Greeting!)", kOutputPlainText, "Kind regards, the Support team"},
        {u"(!NoSuchCommand!)", kOutputPlainText, "command not present"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Expand(c.text, c.format), c.result) << Utf8(c.text);
    }
}

TEST_F(TemplateTest, LoopGuardStopsATagThatReproducesItself) {
    bool expanded = true;
    std::string result = Expand(u"(!Echo!)", kOutputPlainText, nullptr, &expanded);
    EXPECT_FALSE(expanded);
    EXPECT_EQ(result, std::string(1000, 'x') + "(!Echo!)");
}

TEST_F(TemplateTest, CacheAnswersRepeatedTagsInAnyLetterCase) {
    CachedLookups cache;
    // The rightmost tag runs first; the others differ only in letter case
    // and are answered from its cache entry.
    EXPECT_EQ(Expand(u"(!field name=Subject !)/(!field name=Subject !)/(!field NAME=SUBJECT !)",
                     kOutputPlainText, &cache),
              "Quarterly figures/Quarterly figures/Quarterly figures");
    EXPECT_EQ(cache.count(), 1);

    CachedLookups layout_cache;
    Expand(u"(!crlf!)(!space!)(!format!)(!field name=Subject NoCache=1 !)", kOutputHtml,
           &layout_cache);
    EXPECT_EQ(layout_cache.count(), 0);
}

TEST_F(TemplateTest, CachedResultsKeepTheirFormat) {
    // A message expands its HTML signature first and its plain one after,
    // with one cache: the plain text must not get the HTML line breaks.
    CachedLookups cache;
    const char16_t* tag =
        u"(!dblookup db=lookup/phones.nsf view=ByDept key=support field=Phone "
        u"list=crlf !)";
    const std::string html = Expand(tag, kOutputHtml, &cache);
    const std::string plain = Expand(tag, kOutputPlainText, &cache);
    EXPECT_NE(html.find("<br>"), std::string::npos) << html;
    EXPECT_EQ(plain.find("<br>"), std::string::npos) << plain;
    EXPECT_NE(plain.find("\r\n"), std::string::npos) << plain;
    // A value stored under the bare tag text serves every format.
    CachedLookups preloaded;
    preloaded.AddToCache(u"(!field name=Subject !)", u"preloaded");
    EXPECT_EQ(Expand(u"(!field name=Subject !)", kOutputHtml, &preloaded), "preloaded");
}

TEST(CachedLookupsTest, HoldsFortyNineEntriesAndIgnoresCase) {
    CachedLookups cache;
    for (int i = 0; i < 49; ++i) {
        EXPECT_TRUE(
            cache.AddToCache(icu::UnicodeString::fromUTF8("key" + std::to_string(i)), u"v"));
    }
    EXPECT_FALSE(cache.AddToCache(u"one more", u"v"));
    icu::UnicodeString value;
    ASSERT_TRUE(cache.GetCacheValue(u"KEY7", value));
    EXPECT_EQ(value, icu::UnicodeString(u"v"));
    EXPECT_FALSE(cache.GetCacheValue(u"one more", value));

    // Case is ignored beside the marks an expanded tag carries around its
    // values, and in letters beyond ASCII.
    CachedLookups marked;
    ASSERT_TRUE(marked.AddToCache(u"(!dblookup key=\uFDD1ann\uFDD2 !)", u"marked"));
    ASSERT_TRUE(marked.AddToCache(u"(!field name=Caf\u00E9 !)", u"accented"));
    ASSERT_TRUE(marked.GetCacheValue(u"(!DBLOOKUP KEY=\uFDD1ANN\uFDD2 !)", value));
    EXPECT_EQ(value, icu::UnicodeString(u"marked"));
    EXPECT_FALSE(marked.GetCacheValue(u"(!dblookup key=\uFDD1bob\uFDD2 !)", value));
    ASSERT_TRUE(marked.GetCacheValue(u"(!FIELD NAME=CAF\u00C9 !)", value));
    EXPECT_EQ(value, icu::UnicodeString(u"accented"));
}

// What `zodo expand` tells the administrator: each tag that failed or found
// nothing, with its parameter and the reason; the text itself stays what
// the engine makes of it.
TEST_F(TemplateTest, FailuresAreReportedWithTheirTagParameterAndReason) {
    struct Report {
        std::string tag, parameter, reason;
    };
    std::vector<Report> reports;
    SetFailureObserver([&reports](const TagFailure& f) {
        reports.push_back({Utf8(f.tag), std::string(f.parameter), std::string(f.reason)});
    });
    struct Case {
        const char16_t* text;
        const char* result;     // unchanged by the reporting
        const char* parameter;  // "" for no report
        const char* reason;     // a part of the reason
    } cases[] = {
        {u"(!dblookup db=lookup/phones.nsf view=ByDept field=Phone !)", "", "key=", "missing"},
        {u"(!dblookup db=lookup/phones.nsf view=Nope key=Sales field=Phone !)", "",
         "view=", "database lookup/phones.nsf has no view Nope"},
        {u"(!dblookup db=lookup/nope.nsf view=ByDept key=Sales field=Phone !)", "",
         "db=", "database lookup/nope.nsf cannot be opened"},
        {u"(!dblookup db=lookup/phones.nsf view=ByDept key=Finance field=Phone !)", "",
         "key=", "found nothing: no document under key Finance in view ByDept"},
        {u"(!dblookup db=lookup/phones.nsf view=ByDept key=Sales field=Fax !)", "",
         "field=", "have no item Fax"},
        {u"(!field name=Missing !)", "name field not present",
         "name=", "the mail has no item Missing"},
        {u"(!field name=Empty !)", "FIELD returned empty string", "name=", "is empty"},
        {u"(!NoSuchCommand!)", "command not present", "",
         "no user-defined command has a document for it"},
        {u"(!namelookup view=$Users key=nobody@acme.example field=FullName !)", "",
         "key=", "the directory has no entry nobody@acme.example"},
        {u"(!formula text=\"@Nonsense(\" !)", "", "text=", "does not compile"},
        {u"(!formula fromfield=StoredFormula !)", "", "fromfield=", "refused"},
        {u"(!Greeting!)", "Kind regards, the Support team", "", ""},
        {u"(!field name=Subject !)", "Quarterly figures", "", ""},
    };
    for (const Case& c : cases) {
        reports.clear();
        EXPECT_EQ(Expand(c.text), c.result) << Utf8(c.text);
        if (*c.parameter == '\0' && *c.reason == '\0') {
            EXPECT_TRUE(reports.empty()) << Utf8(c.text) << ": " << reports.front().reason;
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << Utf8(c.text);
        EXPECT_EQ(reports[0].tag, Utf8(c.text));
        EXPECT_EQ(reports[0].parameter, c.parameter) << Utf8(c.text);
        EXPECT_NE(reports[0].reason.find(c.reason), std::string::npos)
            << Utf8(c.text) << ": " << reports[0].reason;
    }
    SetFailureObserver({});
    reports.clear();
    Expand(u"(!field name=Missing !)");
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace zodo
