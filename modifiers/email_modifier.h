// E-mail modifiers: named, ordered sets of rewrite rules for a mail's
// fields and body text, loaded once with the signature cache.
//
// A modifier document (`MailModifierName`) has its rules as response
// documents. Each rule (EmailModifyItems) either rewrites with regular
// expressions (ICU syntax, case-sensitive; every pattern in list order
// works on the previous one's output with the same replacement text, "$1"
// style group references) or, as a field rule in lookup mode (type 2,
// mode 2), replaces the value by a directory look-up keyed on it.
//
// Rule fields (all texts read into 2048-byte buffers):
//   LinkNumber                    order among the modifier's rules (number, default 0)
//   MailModifierItemType          exactly "1": a body rule; anything else a field rule
//   MailModifierItemTypeField     leading number; 2 is lookup mode, 0 or none gives 1
//   MailModifierItemRegExp        the patterns (text list, backslash-unescaped, below)
//   MailModifierItemReplaceText   the replacement
//   MailModifierItemOtherField    the note field a field rule rewrites
//   MailModifierItemFieldName     lookup mode: the directory item to fetch
//   MailModifierItemViewName      lookup mode: the directory name space
//
// List entries are unescaped with ICU's backslash unescaping before they
// are compiled, so a pattern that needs a regular-expression escape stores
// its backslash doubled ("\\d" matches a digit, "\d" the letter d). An
// entry whose escapes are malformed ("\u12") is kept as written, with a
// level-1 log line, rather than becoming an empty pattern that would match
// between every two characters.
//
// Limits against hostile patterns: every matcher runs with a time limit
// (kRegexTimeLimit steps of ICU's engine, in the order of a second) and a
// backtracking stack limit (kRegexStackLimit bytes). A pattern that hits
// either counts as not matching for that text and logs at level 1 with the
// rule's name; the router thread goes on.
//
// A rule whose patterns do not all compile stays in the modifier but is
// invalid: applying it changes nothing.
//
// Concurrency: modifiers are shared by every mail thread through the
// signature cache. A rule's matchers hold match state, so each rule has a
// critical section held around reset, find and replace of one pattern at
// a time. The message's lookup context is never kept in the modifier:
// the mail path passes it with every application (modifiers/
// apply_modifiers.h), so two messages using the same modifier at once each
// expand their look-ups with their own cache and connections.
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/cached_lookups.h"
#include "platform/critical_section.h"
#include "platform/types.h"

namespace zodo {

constexpr int32_t kRegexTimeLimit = 1000;
constexpr int32_t kRegexStackLimit = 1 << 20;

// Every entry of the text-list item `item`, converted from LMBCS and
// backslash-unescaped. A list whose only entry is empty has no entries.
std::vector<icu::UnicodeString> AddTextItemToListArray(notes::NOTEHANDLE note, const char* item);

class EmailModifyItems {
  public:
    enum RuleType : std::int32_t { kBodyRule = 1, kFieldRule = 2 };

    EmailModifyItems() = default;
    EmailModifyItems(const EmailModifyItems&) = delete;
    EmailModifyItems& operator=(const EmailModifyItems&) = delete;

    void SetOrderNumber(std::int32_t order) { order_ = order; }
    std::int32_t GetOrderNumber() const { return order_; }

    // Compiles `patterns`; the rule is valid only when every one compiles.
    void SetRegularExpression(const std::vector<icu::UnicodeString>& patterns);

    // Applies the rule to `input`. False when it changed the text (`output`
    // holds the new text), true when it did not (`output` holds the input;
    // an invalid rule leaves `output` untouched). `note` and `context` are
    // used by lookup mode only (may be null otherwise).
    bool DoReplaceAll(const icu::UnicodeString& input, icu::UnicodeString& output,
                      notes::NOTEHANDLE note, LookupContext* context);

    bool IsLookupMode() const { return rule_type_ == kFieldRule && mode_ == 2; }

    // The rule's name in log lines: "<modifier>/<order>" or its description.
    icu::UnicodeString name;
    icu::UnicodeString description;
    icu::UnicodeString replace_text;
    icu::UnicodeString other_field;
    icu::UnicodeString field_name;
    icu::UnicodeString view_name;
    std::int32_t rule_type_ = kFieldRule;
    std::int32_t mode_ = 1;
    bool valid = false;
    std::vector<icu::UnicodeString> pattern_texts;

    std::uint16_t PatternCount() const { return static_cast<std::uint16_t>(pattern_texts.size()); }

  private:
    std::int32_t order_ = 0;
    std::vector<std::unique_ptr<icu::RegexPattern>> patterns_;
    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers_;
    CriticalSection lock_;
};

class EmailModifier {
  public:
    EmailModifier() = default;
    EmailModifier(const EmailModifier&) = delete;
    EmailModifier& operator=(const EmailModifier&) = delete;

    void SetModifierName(const icu::UnicodeString& name) { name_ = name; }
    const icu::UnicodeString& GetModifierName() const { return name_; }

    // Reads every rule: the responses of `document` in `db`, sorted by
    // order number (stable).
    void ExtractItems(notes::DBHANDLE db, notes::NOTEHANDLE document);
    // Reads one rule from its document.
    void ExtractItemDetails(EmailModifyItems& rule, notes::NOTEHANDLE document);

    std::uint32_t GetItemCount() const { return static_cast<std::uint32_t>(items_.size()); }
    // Rule `index`, or null for an index beyond the count or an empty slot
    // (a rule document that could not be opened).
    EmailModifyItems* GetItem(std::uint32_t index) const {
        return index < items_.size() ? items_[index].get() : nullptr;
    }

    // A per-thread context for callers outside the mail path; the mail
    // path passes its context with each call instead and never sets it.
    void SetLookupContext(LookupContext* context);
    LookupContext* GetLookupContext() const;

    bool CompleteInternetAddresses() const { return complete_internet_addresses_; }

  private:
    icu::UnicodeString name_;
    std::vector<std::unique_ptr<EmailModifyItems>> items_;
    bool complete_internet_addresses_ = true;
};

}  // namespace zodo
