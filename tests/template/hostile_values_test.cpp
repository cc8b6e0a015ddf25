// Values an attacker writes, tried where they reach the template engine: a
// field of the mail, a user's own directory entry, a record of a look-up
// database. Each is expanded into an HTML and a plain signature: no tag in
// a value runs (the engine runs the template's own commands and no more),
// HTML gets the value escaped, plain text gets it as it is. Templates that
// are formulas get it as a text literal: no formula code of a sender runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/formula_evaluation.h"
#include "base/note_text.h"
#include "notes/mime/note_mail.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "template/parser.h"
#include "template/trace.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace zodo {
namespace {

constexpr const char* kSecret = "SECRET-VALUE";

// What a value must never bring out: every tag below reads it if it runs.
constexpr const char* kHostileConfig = R"json({
  "database": "zodo.nsf",
  "views": [{"name": "CommandLookup", "selection": {"forms": ["Command"]},
             "columns": [{"item": "CommandName", "sort": "ascending"}]}],
  "documents": [
    {"items": [{"name": "Form", "type": "text", "value": "Command"},
               {"name": "CommandName", "type": "text", "value": "(!Echo!)"},
               {"name": "Command", "type": "text", "value": "said: (!field name=Subject !)"}]},
    {"items": [{"name": "Form", "type": "text", "value": "Command"},
               {"name": "CommandName", "type": "text", "value": "(!Greeting!)"},
               {"name": "Command", "type": "text", "value": "SECRET-VALUE"}]}]})json";

constexpr const char* kSecretDb = R"json({
  "database": "lookup/secret.nsf",
  "views": [{"name": "ByKey", "selection": {"forms": ["Entry"]},
             "columns": [{"item": "Key", "sort": "ascending"}]}],
  "documents": [{"items": [{"name": "Form", "type": "text", "value": "Entry"},
                           {"name": "Key", "type": "text", "value": "k"},
                           {"name": "Value", "type": "text", "value": "SECRET-VALUE"}]}]})json";

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

struct Hostile {
    std::string value;  // UTF-8
    bool exact;         // every route gives it back unchanged (no NUL turned into a line break)
};

std::vector<Hostile> HostileValues() {
    return {
        // a tag of every command, and user-defined ones
        {"(!dblookup db=lookup/secret.nsf view=ByKey key=k field=Value !)", true},
        {"(!namelookup view=$Users key=victim field=Salary !)", true},
        {"(!field name=Secret !)", true},
        {"(!formula text=\"@Environment(\\\"ZodoSecret\\\")\" !)", true},
        {"(!formula text=\"Secret\" !)", true},
        {"(!crlf!)(!space!)(!format!)", true},
        {"(!ldap config=Corp ldapattrib=title key=(uid=ann) !)", true},
        {"(!intext type=INT !)", true},
        {"(!username!)", true},
        {"(!image db=lookup/secret.nsf view=ByKey key=k file=x.gif !)", true},
        {"(!rule name=Secret !)", true},
        {"(!groupmember name=Victim group=Admins !)", true},
        {"(!md5hash hashstring=x !)", true},
        {"(!Greeting!)", true},
        {"(!)", true},
        // nested and broken tags
        {"(!field name=(!field name=Which !) !)", true},
        {"(!field name=Secret", true},
        {"name=Secret !)", true},
        {"(!", true},
        {"!)!)(!field name=Secret !)(!", true},
        {"(!(!(!field name=Secret !)", true},
        // parameters of the tag around it
        {"k\" field=\"Value\" db=\"lookup/secret.nsf", true},
        {"k field=Value db=lookup/secret.nsf", true},
        // HTML and attribute breakers
        {"<script>alert(1)</script>", true},
        {"</div></td></table>", true},
        {"<a href=\"https://evil.example/\">click</a>", true},
        {"\" onmouseover=\"alert(1)", true},
        {"' onerror='alert(1)", true},
        {"&lt;b&gt; &amp; &#x3C;", true},
        {"<img src=x onerror=alert(1)>", true},
        // formula and filter breakers
        {"\"); @SetEnvironment(\"Pwned\"; \"1\"); (\"", true},
        {"}); @SetEnvironment(\"Pwned\"; \"1\"); ({", true},
        {"\\\"); @SetEnvironment(\"Pwned\"; \"1\"); (\\", true},
        {"*)(uid=*", true},
        // the engine's own characters
        {"\xEF\xB7\x90\xEE\x80\x80 \xEF\xB7\x91<b>\xEF\xB7\x92", false},
        // long, control characters, line breaks, other scripts
        {Repeat("(!field name=Secret !)<b>", 2000), true},
        {"\x01\x02\x1b[31m(!field name=Secret !)\x7f", true},
        // (a look-up record's CR LF reads back with an extra CR: the store's)
        {"line one\r\n(!field name=Secret !)\r\n<b>three</b>", false},
        {std::string("a\0(!field name=Secret !)", 24), false},
        {"\tJ\xC3\xB6rg (!field name=Secret !) \xE6\x97\xA5\xE6\x9C\xAC", true},
    };
}

// An independent reference: what an escaped value looks like.
std::string HtmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

using test::Utf8;

class HostileValuesTest : public ::testing::Test {
  protected:
    HostileValuesTest()
        : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        Import(kHostileConfig);
        Import(kSecretDb);
        notes::OSSetEnvironmentVariable("$ZodoSecret", kSecret);
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", mail_db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteCreate(mail_db_.get(), mail_.out()), notes::NOERROR);
        SetItem("From", "Victim <victim@acme.example>");
        SetItem("Which", "Secret");
        SetItem("Secret", kSecret);
        SetTagObserver([this](const TagTrace&) { ++commands_; });
    }

    void TearDown() override { SetTagObserver({}); }

    void Import(const std::string& json) {
        notes::store::json::ImportSummary summary;
        std::string error;
        ASSERT_TRUE(notes::store::json::ImportDatabase(json, scratch_.path(), &summary, &error))
            << error;
    }

    void SetItem(const char* name, const std::string& utf8) {
        const std::string lmbcs = ToLmbcs(icu::UnicodeString::fromUTF8(utf8));
        ASSERT_EQ(notes::NSFItemSetText(mail_.get(), name, lmbcs.data(),
                                        static_cast<notes::WORD>(lmbcs.size())),
                  notes::NOERROR);
    }

    // The value everywhere a sender or a user can put it.
    void Place(const std::string& value) {
        SetItem("Subject", value);
        using nlohmann::json;
        json person = {
            {"key", "people/victim"},
            {"items",
             {{{"name", "Form"}, {"type", "text"}, {"value", "Person"}},
              {{"name", "FullName"}, {"type", "textlist"}, {"value", {value, "CN=Victim/O=Acme"}}},
              {{"name", "ShortName"}, {"type", "text"}, {"value", "victim"}},
              {{"name", "InternetAddress"}, {"type", "text"}, {"value", "victim@acme.example"}},
              {{"name", "JobTitle"}, {"type", "text"}, {"value", value}},
              {{"name", "Salary"}, {"type", "text"}, {"value", kSecret}}}}};
        Import(json{{"database", "names.nsf"}, {"documents", {person}}}.dump(
            -1, ' ', false, json::error_handler_t::replace));
        json entry = {{"key", "values/k"},
                      {"items",
                       {{{"name", "Form"}, {"type", "text"}, {"value", "Entry"}},
                        {{"name", "Key"}, {"type", "text"}, {"value", "k"}},
                        {{"name", "Value"}, {"type", "text"}, {"value", value}}}}};
        Import(json{{"database", "lookup/values.nsf"},
                    {"views",
                     {{{"name", "ByKey"},
                       {"selection", {{"forms", {"Entry"}}}},
                       {"columns", {{{"item", "Key"}, {"sort", "ascending"}}}}}}},
                    {"documents", {entry}}}
                   .dump(-1, ' ', false, json::error_handler_t::replace));
    }

    std::string Expand(const std::string& text, OutputFormat format) {
        icu::UnicodeString work = icu::UnicodeString::fromUTF8(text);
        FINDCOMMAND(nullptr, mail_.get(), work, format, nullptr, nullptr);
        return Utf8(work);
    }

    test::ScratchDir scratch_;
    notes::DatabaseGuard mail_db_;
    notes::NoteGuard mail_;
    int commands_ = 0;
};

TEST_F(HostileValuesTest, NoTagInAValueRunsAndHtmlGetsItEscaped) {
    struct Route {
        const char* where;
        const char* text;  // the template; "%" stands where the value lands
        int commands;      // the template's own
        const char* expected;
    } routes[] = {
        {"mail field", "(!field name=Subject !)", 1, "%"},
        {"formula over the mail", "(!formula text=\"Subject\" !)", 1, "%"},
        {"directory entry", "(!namelookup view=$Users key=victim field=JobTitle !)", 1, "%"},
        {"sender's full name", "(!username!)", 1, "%"},
        {"look-up database", "(!dblookup db=lookup/values.nsf view=ByKey key=k field=Value !)", 1,
         "%"},
        {"user-defined command", "(!Echo!)", 2, "said: %"},
        {"a parameter of another tag",
         "[(!dblookup db=lookup/values.nsf view=ByKey key=(!field name=Subject !) field=Value !)]",
         2, "[]"},
        {"two look-ups side by side",
         "(!field name=Subject !)|(!namelookup view=$Users key=victim field=JobTitle !)", 2, "%|%"},
    };
    for (const Hostile& hostile : HostileValues()) {
        Place(hostile.value);
        for (const Route& route : routes) {
            for (const OutputFormat format : {kOutputPlainText, kOutputHtml}) {
                const bool html = format == kOutputHtml;
                const std::string wrapped =
                    html ? std::string("<p>") + route.text + "</p>" : route.text;
                commands_ = 0;
                const std::string result = Expand(wrapped, format);
                const std::string label = std::string(route.where) + (html ? " (html): " : ": ") +
                                          hostile.value.substr(0, 80);
                EXPECT_EQ(commands_, route.commands) << label;
                EXPECT_EQ(result.find(kSecret), std::string::npos) << label;
                if (hostile.exact) {
                    std::string expected;
                    for (const char* c = route.expected; *c != '\0'; ++c) {
                        expected += *c == '%' ? (html ? HtmlEscaped(hostile.value) : hostile.value)
                                              : std::string(1, *c);
                    }
                    EXPECT_EQ(result, html ? "<p>" + expected + "</p>" : expected) << label;
                }
                if (html) {
                    // Whatever the value held, the only markup is the template's.
                    const std::string inner = result.substr(3, result.size() - 7);
                    EXPECT_EQ(result.rfind("<p>", 0), 0u) << label;
                    EXPECT_EQ(inner.find_first_of("<>\"'"), std::string::npos) << label;
                }
            }
        }
    }
    EXPECT_EQ(notes::OSGetEnvironmentLong("$Pwned"), 0);
}

// Conditions, rules and the filter are templates that are formulas: a value
// in them is a text literal, wherever the administrator put the tag.
TEST_F(HostileValuesTest, FormulaTemplatesGetValuesAsTextLiterals) {
    const char* conditions[] = {
        "@Contains((!field name=Subject !); \"xyz-absent\")",
        "@Contains(\"(!field name=Subject !)\"; \"xyz-absent\")",
        "@Contains({(!field name=Subject !)}; \"xyz-absent\")",
        "@Contains(\"a\\\"(!field name=Subject !)\"; \"xyz-absent\")",
        "@Contains(\"(!namelookup view=$Users key=victim field=JobTitle !)\"; \"xyz-absent\")",
        "(!intext type=EXTL !) & @Contains({(!field name=Subject !)}; \"xyz-absent\")",
    };
    for (const Hostile& hostile : HostileValues()) {
        Place(hostile.value);
        for (const char* condition : conditions) {
            icu::UnicodeString formula = icu::UnicodeString::fromUTF8(condition);
            ExpandFormulaTemplate(nullptr, mail_.get(), formula, nullptr);
            // Every shape compiles and is false: the value is one text that
            // does not hold the word looked for, whatever quotes it has.
            EXPECT_FALSE(RunFormula(mail_.get(), ToLmbcs(formula)))
                << condition << ": " << hostile.value.substr(0, 80) << "\n"
                << Utf8(formula).substr(0, 300);
        }
    }
    EXPECT_EQ(notes::OSGetEnvironmentLong("$Pwned"), 0);
}

// Encoded words (RFC 2047) in a real message's header decode into the
// same hostile text: still a value.
TEST_F(HostileValuesTest, EncodedWordsInTheHeaderAreValuesToo) {
    // "(!field name=Secret !) <b>x</b>" and "(!username!)", encoded.
    const std::string message =
        "From: =?UTF-8?Q?=28!username!=29?= <victim@acme.example>\r\n"
        "To: someone@example.org\r\n"
        "Subject: =?UTF-8?B?KCFmaWVsZCBuYW1lPVNlY3JldCAhKSA8Yj54PC9iPg==?=\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteCreate(mail_db_.get(), note.out()), notes::NOERROR);
    ASSERT_EQ(notes::mime::ImportMessage(mail_db_.get(), note.get(), message), notes::NOERROR);
    notes::NSFItemSetText(note.get(), "Secret", kSecret, notes::MAXWORD);
    struct Case {
        const char* text;
        OutputFormat format;
        const char* result;
    } cases[] = {
        {"<p>(!field name=Subject !)</p>", kOutputHtml,
         "<p>(!field name=Secret !) &lt;b&gt;x&lt;/b&gt;</p>"},
        {"(!field name=Subject !)", kOutputPlainText, "(!field name=Secret !) <b>x</b>"},
        {"(!field name=From !)", kOutputPlainText, "(!username!) <victim@acme.example>"},
    };
    for (const Case& c : cases) {
        commands_ = 0;
        icu::UnicodeString work = icu::UnicodeString::fromUTF8(c.text);
        FINDCOMMAND(nullptr, note.get(), work, c.format, nullptr, nullptr);
        EXPECT_EQ(Utf8(work), c.result) << c.text;
        EXPECT_EQ(commands_, 1) << c.text;
    }
}

}  // namespace
}  // namespace zodo
