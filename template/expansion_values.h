// Results are data, templates are code.
//
// A template is the administrator's: a signature, a user-defined command,
// a rule, a condition, the filter. Its tags run. What a command brings back
// from the mail, from a formula over the mail, from a database, the
// directory or LDAP was written by somebody else (any sender; a user who
// edits their own directory entry) and is data: it is never scanned for
// tags, never read as a parameter of the tag it lands in, never taken for
// formula code or LDAP filter syntax, and never reaches HTML unescaped.
//
// How: while a text is expanded, a data result does not enter the text. It
// is kept in the thread's value table (ValueScope) and the text holds a
// reference in its place: the noncharacter U+FDD0 followed by one code unit
// U+E000 + n naming entry n. The scanners of tags.h see two characters that
// are neither a delimiter, a blank nor a quote, so a value can neither make
// nor end a tag nor a parameter. Where a value leaves the text it is
// rendered for the place it lands in (ValueContext):
//   - a parameter a command reads (GETNAMEDPARAM): the value as it is;
//   - the filter of "!ldap": escaped as an LDAP filter value;
//   - the formula of "!formula", or a template that is itself a formula:
//     a string literal of the formula language, whatever quotes the
//     administrator wrote around the tag;
//   - an HTML signature: HTML-escaped;
//   - plain text, rich text, a value: as it is.
//
// An entry holds its value in flat form: data between U+FDD1 and U+FDD2,
// HTML that an administrator keeps on purpose ("!dblookup html=raw")
// between U+FDD3 and U+FDD4, and around them text that the engine or the
// template made (list separators), which is not escaped but is not scanned
// again either. The message's result cache keeps the flat form.
//
// The noncharacters U+FDD0..U+FDEF are the engine's own: NeutraliseReserved
// turns them into U+FFFD wherever a value or a template enters, so that no
// text from outside can forge a reference or a bracket.
//
// Limits: at most kMaxValues entries per scope (the engine makes one per
// tag it runs, at most 1001 per text); a value past that is dropped with a
// level-1 log line.
#pragma once

#include <unicode/unistr.h>

#include <vector>

namespace zodo {

constexpr int kMaxValues = 6400;

// Where a flat text lands.
enum class ValueContext {
    kText,        // plain, rich text, a value, a parameter: values as they are
    kHtml,        // an HTML signature: data escaped, html=raw kept
    kFormula,     // formula code: values become string literals
    kLdapFilter,  // an LDAP filter: values escaped as assertion values (RFC 4515)
};

// `value` as one data piece of a flat text (its reserved characters
// replaced).
icu::UnicodeString DataValue(const icu::UnicodeString& value);

// `value` as HTML an administrator keeps on purpose: raw in HTML, data
// everywhere else.
icu::UnicodeString TrustedHtmlValue(const icu::UnicodeString& value);

// Replaces U+FDD0..U+FDEF in `text` by U+FFFD.
void NeutraliseReserved(icu::UnicodeString& text);

// True when the flat text holds a data piece (a value from outside).
bool HoldsData(const icu::UnicodeString& flat);

// The flat text rendered for `context`: the brackets go, each value is
// escaped as the context needs, the text around them stays as it is.
icu::UnicodeString RenderFlat(const icu::UnicodeString& flat, ValueContext context);

// One piece of a flat text: the text around the values (the template's
// own, or what the engine made), or a value (`value` true).
struct FlatPiece {
    icu::UnicodeString text;
    bool value = false;
};

// The pieces of a flat text in order, brackets removed; adjacent pieces of
// the same kind are joined. For output that must keep values apart from
// the template's text (rich text: a picture placeholder counts only in the
// template's text).
std::vector<FlatPiece> SplitFlat(const icu::UnicodeString& flat);

// Resolves the backslash escapes (\t, \n, \uXXXX, ...) of each piece of a
// flat text on its own, so that an escape inside a value cannot make a
// bracket or leave its piece.
icu::UnicodeString UnescapeFlat(const icu::UnicodeString& flat);

// `text` with each character that HTML reads as markup (& < > " ')
// replaced by its entity.
icu::UnicodeString EscapeHtml(const icu::UnicodeString& text);

// The value table of one expansion, the current one of its thread for its
// lifetime (the previous one comes back after it). The engine makes one per
// text unless the caller did: a caller that builds a tag around a value
// from the mail seals the value into the tag before expanding it.
class ValueScope {
  public:
    ValueScope();
    ~ValueScope();
    ValueScope(const ValueScope&) = delete;
    ValueScope& operator=(const ValueScope&) = delete;

    // The reference that stands for the flat text `flat` in a text under
    // expansion; empty (logged) when the table is full.
    icu::UnicodeString Seal(const icu::UnicodeString& flat);

    // `text` with every reference replaced by its flat entry; a reference
    // to no entry becomes U+FFFD.
    icu::UnicodeString Flatten(const icu::UnicodeString& text) const;

    // The thread's current table, or null.
    static ValueScope* Current();

  private:
    std::vector<icu::UnicodeString> entries_;
    ValueScope* previous_;
};

// With a current table: `text` flattened. Without one: `text` itself.
icu::UnicodeString FlattenReferences(const icu::UnicodeString& text);

}  // namespace zodo
