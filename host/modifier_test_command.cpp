// `zodo config test-modifier NAME (--subject TEXT | --field ITEM --value
// TEXT | --body TEXT)`: what a modifier of the configuration database does
// to a given text, through the engine's own rules as the signature cache
// loads them. It shows each rule that applies (its patterns as compiled),
// the text before and after, and the rules that changed it.
//
// A field rule runs on an item of a scratch note, as in the mail (after the
// Internet-address fields are completed); a body rule on the text as a text
// part's. Exit codes: 0 shown, 2 no such modifier or bad arguments.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/cached_lookups.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "base/task_state.h"
#include "config/signature_cache.h"
#include "host/command_registry.h"
#include "host/modifier_test_command.h"
#include "host/scratch_mail.h"
#include "host/text_output.h"
#include "modifiers/apply_modifiers.h"
#include "modifiers/email_modifier.h"
#include "notes/core/runtime.h"
#include "platform/nsf_item.h"
#include "template/ldap_lookup.h"

namespace zodo::host {
namespace {

// CLI11 fills these fields; an empty string counts as not given, so an empty --subject is treated
// like a missing one.
struct ModifierTestOptions {
    std::string name;
    std::string subject;
    std::string field;
    std::string value;
    std::string body;
};

// Records the name of each rule the engine reports as fired, in firing order, repeats included.
class FiredRules : public PipelineObserver {
  public:
    void RuleFired(const RuleFiring& firing) override { rules.push_back(Utf8(firing.rule)); }
    std::vector<std::string> rules;
};

// Escapes CR and LF as \r and \n and puts a backslash before quotes and backslashes, so a value
// like say "hi" followed by LF prints as "say \"hi\"\n".
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
    }
    return out + "\"";
}

// Prints only rules of the kind being tested; a field rule must also name the item, case aside.
// The byte-length check is a quick reject done before the Unicode case comparison.
void ShowRules(const EmailModifier& modifier, bool body, const std::string& field) {
    for (std::uint32_t r = 0; r < modifier.GetItemCount(); ++r) {
        const EmailModifyItems* rule = modifier.GetItem(r);
        if (rule == nullptr) {
            continue;
        }
        const bool is_body = rule->rule_type_ == EmailModifyItems::kBodyRule;
        if (is_body != body || (!body && Utf8(rule->other_field).size() != field.size()) ||
            (!body && icu::UnicodeString::fromUTF8(field).caseCompare(rule->other_field, 0) != 0)) {
            continue;
        }
        std::cout << "rule " << Quoted(Utf8(rule->name)) << " (order " << rule->GetOrderNumber()
                  << "):";
        if (rule->IsLookupMode()) {
            std::cout << " directory look-up in " << Utf8(rule->view_name) << " of "
                      << Utf8(rule->field_name);
        } else {
            for (const icu::UnicodeString& pattern : rule->pattern_texts) {
                std::cout << " /" << Utf8(pattern) << "/";
            }
            std::cout << " -> " << Quoted(Utf8(rule->replace_text));
        }
        std::cout << (rule->valid ? "" : "  (INVALID: changes nothing)") << '\n';
    }
}

// Exactly one input must be given; --value without --field fails, while --field with an empty
// value runs on an empty text.
int RunModifierTest(const ModifierTestOptions& options, Context& context) {
    const bool has_field = !options.field.empty() || !options.value.empty();
    const int given =
        (!options.subject.empty() ? 1 : 0) + (has_field ? 1 : 0) + (!options.body.empty() ? 1 : 0);
    if (given != 1 || (has_field && options.field.empty())) {
        std::cerr << "zodo config test-modifier: give one of --subject TEXT, --field ITEM "
                     "--value TEXT, --body TEXT\n";
        return 2;
    }
    // Console messages go to standard error, which leaves standard output holding only the result.
    notes::server::SetConsoleEcho(stderr);
    context.OpenDataDirectory();
    SetNotInitialised(false);
    SignatureCache cache;
    const EmailModifier* modifier =
        cache.GetEmailModifierByName(icu::UnicodeString::fromUTF8(options.name));
    // An unknown name exits 2 and lists every modifier name on standard error.
    if (modifier == nullptr) {
        std::cerr << "zodo config test-modifier: no modifier named " << Quoted(options.name)
                  << " (names are compared exactly; the modifiers are:";
        for (std::uint32_t i = 0; i < cache.GetEmailModifierCount(); ++i) {
            std::cerr << ' ' << Quoted(Utf8(cache.GetEmailModifer(i).GetModifierName()));
        }
        std::cerr << ")\n";
        return 2;
    }
    // Directory look-ups go through the LDAP look-up, and rule firings are reported to `fired`.
    FiredRules fired;
    LDAPLookup ldap;
    CachedLookups lookups;
    lookups.ldap = &ldap;
    lookups.observer = &fired;
    const bool body = !options.body.empty();
    // --subject is tested as the field "Subject".
    const std::string field = !options.subject.empty() ? "Subject" : options.field;
    const std::string before =
        body ? options.body : (!options.subject.empty() ? options.subject : options.value);
    ShowRules(*modifier, body, field);
    std::string after;
    if (body) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(before);
        // Body rules rewrite the Unicode text in place.
        ApplyRegularExpressionToUncodeString(modifier, text, &lookups);
        after = Utf8(text);
    } else {
        // Field rules run on a note, so a scratch mail is loaded with empty text, the item is
        // written in LMBCS, the rules are applied to the note, and the item is read back.
        ScratchMail mail;
        std::string error;
        if (!mail.LoadText({}, error)) {
            std::cerr << "zodo config test-modifier: " << error << '\n';
            return 2;
        }
        const std::string item = ToLmbcs(icu::UnicodeString::fromUTF8(field));
        const std::string value = ToLmbcs(icu::UnicodeString::fromUTF8(before));
        notes::NSFItemSetText(mail.note(), item.c_str(), value.c_str(), notes::MAXWORD);
        ApplyOtherFieldRegularExpression(mail.note(), modifier, &lookups);
        icu::UnicodeString text;
        ReadItemText(mail.note(), item.c_str(), text);
        after = Utf8(text);
    }
    // The second line is indented by the label's width plus two, which puts "->" under the quoted
    // value; "Subject: " is nine characters, and 7 + 2 spaces match that.
    std::cout << (body ? std::string("body") : field) << ": " << Quoted(before) << "\n"
              << std::string(body ? 4 : field.size(), ' ') << "  -> " << Quoted(after) << '\n';
    if (fired.rules.empty()) {
        std::cout << "no rule changed it\n";
    } else {
        std::cout << "changed by:";
        for (const std::string& rule : fired.rules) {
            std::cout << ' ' << Quoted(rule);
        }
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

void AddTestModifierSubcommand(CLI::App& config, Context& context) {
    // The options sit in a shared_ptr so the callback still holds them after this returns;
    // `context` is captured by reference and must outlive command parsing.
    auto options = std::make_shared<ModifierTestOptions>();
    auto* cmd = config.add_subcommand(
        "test-modifier", "show what a modifier does to a subject, a field's value or body text");
    cmd->add_option("NAME", options->name, "the modifier's MailModifierName")->required();
    cmd->add_option("--subject", options->subject, "a subject to rewrite with the field rules");
    cmd->add_option("--field", options->field, "the item a field rule rewrites (with --value)");
    cmd->add_option("--value", options->value, "the item's value");
    cmd->add_option("--body", options->body, "a text to rewrite with the body rules");
    cmd->callback([options, &context] { context.exit_code = RunModifierTest(*options, context); });
}

}  // namespace zodo::host
