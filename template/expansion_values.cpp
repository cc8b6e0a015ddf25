/*
 * Keeps values from outside apart from template text, in two forms. While a text is expanded, Seal
 * stores a value's flat text in the thread's current ValueScope and hands back a two-unit
 * reference, and Flatten later swaps references back for those entries. A flat text marks values
 * with the bracket noncharacters that DataValue and TrustedHtmlValue add. ForEachPiece cuts it
 * into markup, data and HTML pieces for RenderFlat, SplitFlat and UnescapeFlat.
 */
#include "template/expansion_values.h"

#include "base/log.h"
#include "template/ldap_filter.h"

namespace zodo {

namespace {

constexpr char16_t kReference = 0xFDD0;
constexpr char16_t kDataOpen = 0xFDD1;
constexpr char16_t kDataClose = 0xFDD2;
constexpr char16_t kHtmlOpen = 0xFDD3;
constexpr char16_t kHtmlClose = 0xFDD4;
constexpr char16_t kFirstReserved = 0xFDD0;
constexpr char16_t kLastReserved = 0xFDEF;
constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kFirstIndex = 0xE000;

// The thread's innermost live ValueScope: each constructor pushes and each destructor pops, so
// scopes on one thread must end in reverse order of creation.
thread_local ValueScope* t_current = nullptr;

// Covers the whole block U+FDD0..U+FDEF, not just the five characters used, so any of them that
// enters from outside is replaced.
bool IsReserved(char16_t c) {
    return c >= kFirstReserved && c <= kLastReserved;
}

// Neutralises a copy before wrapping it, so the value can hold no closer that ends its piece
// early, no opener and no reference.
icu::UnicodeString Bracketed(char16_t open, const icu::UnicodeString& value, char16_t close) {
    icu::UnicodeString out;
    out.append(open);
    icu::UnicodeString inner(value);
    NeutraliseReserved(inner);
    return out.append(inner).append(close);
}

enum class Piece { kMarkup, kData, kHtml };

// Calls `each(kind, text)` for the pieces of a flat text in order. An
// unclosed bracket runs to the end of the text.
template <typename Each>
void ForEachPiece(const icu::UnicodeString& flat, Each each) {
    const int32_t length = flat.length();
    int32_t i = 0;
    while (i < length) {
        const char16_t c = flat.charAt(i);
        if (c == kDataOpen || c == kHtmlOpen) {
            const char16_t close = c == kDataOpen ? kDataClose : kHtmlClose;
            // An unclosed bracket gives end = length, so the piece takes the rest of the text and
            // i moves past the end, which ends the loop. Example: a, U+FDD1, x, U+FDD2, b yields
            // markup "a", data "x", markup "b".
            int32_t end = flat.indexOf(close, i + 1);
            if (end < 0) {
                end = length;
            }
            each(c == kDataOpen ? Piece::kData : Piece::kHtml,
                 icu::UnicodeString(flat, i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // The run reaches to the next opener; removing stray closers below can leave it empty.
        int32_t end = i;
        while (end < length && flat.charAt(end) != kDataOpen && flat.charAt(end) != kHtmlOpen) {
            ++end;
        }
        icu::UnicodeString markup(flat, i, end - i);
        // A closing bracket without its opening one is nobody's text.
        markup.findAndReplace(icu::UnicodeString(kDataClose), u"");
        markup.findAndReplace(icu::UnicodeString(kHtmlClose), u"");
        each(Piece::kMarkup, markup);
        i = end;
    }
}

// A value as the inside of a formula string whose closing character is
// `quote` ('"' or '}'): backslashes and the closing character escaped; a
// NUL, which would end the formula text early, replaced.
icu::UnicodeString FormulaStringContent(const icu::UnicodeString& value, char16_t quote) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < value.length(); ++i) {
        const char16_t c = value.charAt(i);
        if (c == u'\\' || c == quote) {
            out.append(u'\\').append(c);
        } else if (c == 0) {
            out.append(kReplacement);
        } else {
            out.append(c);
        }
    }
    return out;
}

// Formula code with values as string literals. The administrator's text is
// followed through the formula language's strings ("..." and {...}, each
// with backslash escapes) so that a value is escaped for the string it
// stands in, or made one where it stands in code.
icu::UnicodeString RenderFormula(const icu::UnicodeString& flat) {
    // Tracks where the administrator's text stands: in code, inside "..." or inside {...}. Values
    // never change the state, since they only ever land as string content.
    enum class State { kCode, kQuoted, kBraced };
    State state = State::kCode;
    bool escaped = false;  // the last character of code was a backslash inside a string
    icu::UnicodeString out;
    ForEachPiece(flat, [&](Piece kind, const icu::UnicodeString& text) {
        if (kind != Piece::kMarkup) {
            if (escaped) {
                // The administrator's backslash would escape the value's
                // first character: make it a backslash of its own.
                out.append(u'\\');
                escaped = false;
            }
            // Example: in code the value a"b becomes "a\"b", quotes included; after the
            // administrator's opening quote it becomes a\"b inside the administrator's own quotes.
            switch (state) {
                case State::kCode:
                    out.append(u'"').append(FormulaStringContent(text, u'"')).append(u'"');
                    break;
                case State::kQuoted:
                    out.append(FormulaStringContent(text, u'"'));
                    break;
                case State::kBraced:
                    out.append(FormulaStringContent(text, u'}'));
                    break;
            }
            return;
        }
        for (int32_t i = 0; i < text.length(); ++i) {
            const char16_t c = text.charAt(i);
            out.append(c);
            // A character after a backslash inside a string counts as escaped, so it neither ends
            // the string nor starts another escape.
            if (escaped) {
                escaped = false;
                continue;
            }
            switch (state) {
                case State::kCode:
                    state = c == u'"' ? State::kQuoted : c == u'{' ? State::kBraced : state;
                    break;
                case State::kQuoted:
                case State::kBraced:
                    if (c == u'\\') {
                        escaped = true;
                    } else if (c == (state == State::kQuoted ? u'"' : u'}')) {
                        state = State::kCode;
                    }
                    break;
            }
        }
    });
    return out;
}

}  // namespace

icu::UnicodeString DataValue(const icu::UnicodeString& value) {
    return Bracketed(kDataOpen, value, kDataClose);
}

icu::UnicodeString TrustedHtmlValue(const icu::UnicodeString& value) {
    return Bracketed(kHtmlOpen, value, kHtmlClose);
}

void NeutraliseReserved(icu::UnicodeString& text) {
    // The replacement is one code unit, like the character it replaces, so the length and indices
    // stay fixed.
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        if (IsReserved(text.charAt(i))) {
            text.setCharAt(i, kReplacement);
        }
    }
}

bool HoldsData(const icu::UnicodeString& flat) {
    // Looks only for openers, so it must be called on flat text: a text whose values are still
    // references reports false.
    return flat.indexOf(kDataOpen) >= 0 || flat.indexOf(kHtmlOpen) >= 0;
}

icu::UnicodeString EscapeHtml(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        switch (c) {
            case u'&':
                out.append(u"&amp;");
                break;
            case u'<':
                out.append(u"&lt;");
                break;
            case u'>':
                out.append(u"&gt;");
                break;
            case u'"':
                out.append(u"&quot;");
                break;
            case u'\'':
                out.append(u"&#39;");
                break;
            default:
                out.append(c);
        }
    }
    return out;
}

icu::UnicodeString RenderFlat(const icu::UnicodeString& flat, ValueContext context) {
    // Most texts hold no value at all.
    bool plain = true;
    for (int32_t i = 0; i < flat.length() && plain; ++i) {
        const char16_t c = flat.charAt(i);
        // Only the brackets U+FDD1..U+FDD4 make a text non-plain, so a text holding references but
        // no brackets comes back unchanged.
        plain = c < kDataOpen || c > kHtmlClose;
    }
    if (plain) {
        return flat;
    }
    // The formula walk turns data and HTML pieces alike into string literals.
    if (context == ValueContext::kFormula) {
        return RenderFormula(flat);
    }
    icu::UnicodeString out;
    ForEachPiece(flat, [&](Piece kind, const icu::UnicodeString& text) {
        if (kind == Piece::kMarkup) {
            out.append(text);
            return;
        }
        switch (context) {
            case ValueContext::kHtml:
                // HTML pieces pass raw only here; in an LDAP filter both kinds are escaped, and in
                // text both stay as they are.
                out.append(kind == Piece::kHtml ? text : EscapeHtml(text));
                break;
            case ValueContext::kLdapFilter:
                out.append(EscapeLDAPFilterValue(text));
                break;
            default:
                out.append(text);
        }
    });
    return out;
}

std::vector<FlatPiece> SplitFlat(const icu::UnicodeString& flat) {
    std::vector<FlatPiece> pieces;
    ForEachPiece(flat, [&](Piece kind, const icu::UnicodeString& text) {
        // Data and HTML pieces both count as values. Example: data x followed by HTML y makes one
        // value piece "xy". Empty pieces are dropped, so an empty value leaves no entry.
        const bool value = kind != Piece::kMarkup;
        if (text.isEmpty()) {
            return;
        }
        if (!pieces.empty() && pieces.back().value == value) {
            pieces.back().text.append(text);
        } else {
            pieces.push_back({text, value});
        }
    });
    return pieces;
}

icu::UnicodeString UnescapeFlat(const icu::UnicodeString& flat) {
    icu::UnicodeString out;
    ForEachPiece(flat, [&](Piece kind, const icu::UnicodeString& text) {
        // Each piece is unescaped on its own, after ForEachPiece has cut it and dropped stray
        // closers. A markup escape that yields a reserved character is then replaced, and values
        // are re-bracketed, which neutralises theirs.
        icu::UnicodeString piece = text.unescape();
        switch (kind) {
            case Piece::kMarkup:
                NeutraliseReserved(piece);
                out.append(piece);
                break;
            case Piece::kData:
                out.append(DataValue(piece));
                break;
            case Piece::kHtml:
                out.append(TrustedHtmlValue(piece));
                break;
        }
    });
    return out;
}

ValueScope::ValueScope() : previous_(t_current) {
    t_current = this;
}

ValueScope::~ValueScope() {
    t_current = previous_;
}

ValueScope* ValueScope::Current() {
    return t_current;
}

icu::UnicodeString ValueScope::Seal(const icu::UnicodeString& flat) {
    // At kMaxValues entries the value is dropped, and the empty string returned leaves nothing of
    // the tag in the text.
    if (entries_.size() >= static_cast<size_t>(kMaxValues)) {
        LogLine(1, "FINDCOMMAND-too many values in one text - value dropped", 0, 0);
        return {};
    }
    entries_.push_back(flat);
    icu::UnicodeString reference;
    reference.append(kReference);
    // Entry n gets the second unit U+E000 + n: the first seal gives U+FDD0 U+E000, and the 6400th
    // gives U+FDD0 U+F8FF.
    reference.append(static_cast<char16_t>(kFirstIndex + entries_.size() - 1));
    return reference;
}

icu::UnicodeString ValueScope::Flatten(const icu::UnicodeString& text) const {
    if (text.indexOf(kReference) < 0) {
        return text;
    }
    icu::UnicodeString out;
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        // The text up to the next reference in one append.
        const int32_t next = text.indexOf(kReference, i);
        if (next != i) {
            const int32_t end = next < 0 ? length : next;
            out.append(text, i, end - i);
            i = end - 1;
            continue;
        }
        // A marker at the very end has no second unit and gives -1, and a unit below U+E000 gives
        // a negative index. Either of these, or an index past the table, becomes U+FFFD. Example:
        // with two entries, the marker followed by U+E001 appends entries_[1].
        const int32_t index = i + 1 < length ? text.charAt(i + 1) - kFirstIndex : -1;
        if (index >= 0 && static_cast<size_t>(index) < entries_.size()) {
            out.append(entries_[static_cast<size_t>(index)]);
        } else {
            out.append(kReplacement);
        }
        ++i;  // the reference's second unit, whatever it names
    }
    return out;
}

icu::UnicodeString FlattenReferences(const icu::UnicodeString& text) {
    const ValueScope* scope = ValueScope::Current();
    return scope != nullptr ? scope->Flatten(text) : text;
}

}  // namespace zodo
