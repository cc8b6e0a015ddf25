#include "reply/quote_headers.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "codec/line_breaks.h"

namespace zodo {
namespace {

// "-----Original Message-----" and the like: the phrase between two runs
// of at least this many dashes.
constexpr std::int32_t kMinDashes = 4;

constexpr std::array<const char16_t*, 14> kSeparatorPhrases{
    u"Original Message",          u"Forwarded Message",           u"Urspr\u00fcngliche Nachricht",
    u"Weitergeleitete Nachricht", u"Message d'origine",           u"Message d\u2019origine",
    u"Message original",          u"Message transf\u00e9r\u00e9", u"Oprindelig meddelelse",
    u"Oprindelig besked",         u"Videresendt meddelelse",      u"Videresendt besked",
    u"Messaggio originale",       u"Messaggio inoltrato",
};

// Outlook's header block: the sender's line, then the line of the date.
constexpr std::array<const char16_t*, 5> kFromWords{u"From", u"Von", u"De", u"Fra", u"Da"};
constexpr std::array<const char16_t*, 9> kSentWords{
    u"Sent", u"Date", u"Gesendet", u"Datum", u"Envoy\u00e9", u"Sendt", u"Dato", u"Inviato", u"Data",
};

// An attribution's verb, and the words that open one ("On <date> ...").
constexpr std::array<const char16_t*, 6> kWroteWords{
    u"wrote", u"writes", u"schrieb", u"\u00e9crit", u"skrev", u"scritto",
};
constexpr std::array<const char16_t*, 5> kOpeningWords{u"On ", u"Am ", u"Le ", u"Den ", u"Il "};

// How far up a wrapped attribution is followed.
constexpr int kMaxWrappedLines = 2;

// Attribute texts (or the start of a tag) that only a quote container
// carries; the position is the "<" of the tag that holds them.
struct Container {
    const char16_t* fragment;
    const char16_t* tag;  // the tag must be this one (lower case), or null: any
};
constexpr std::array<Container, 10> kContainers{{
    {u"class=\"gmail_quote", nullptr},
    {u"class=\"moz-cite-prefix\"", nullptr},
    {u"type=\"cite\"", u"<blockquote"},
    {u"id=\"appendonsend\"", nullptr},
    {u"id=\"divRplyFwdMsg\"", nullptr},
    {u"id=\"mail-editor-reference-message-container\"", nullptr},
    {u"border:none;border-top:solid #E1E1E1 1.0pt", nullptr},
    {u"border:none;border-top:solid #B5C4DF 1.0pt", nullptr},
    {u"class=\"yahoo_quoted\"", nullptr},
    {u"class=\"protonmail_quote\"", nullptr},
}};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\u00a0' || c == u'\u202f';
}

struct Line {
    std::int32_t start;
    std::int32_t end;  // exclusive, before the line break
};

std::vector<Line> SplitLines(const icu::UnicodeString& text) {
    std::vector<Line> lines;
    const std::u16string_view all(text.getBuffer(), static_cast<std::size_t>(text.length()));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = codec::FindLineBreak(all, start);
        lines.push_back({static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)});
        if (end == all.size()) {
            return lines;
        }
        const bool crlf = all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n';
        start = end + (crlf ? 2 : 1);
    }
}

// The line without its leading and trailing blanks.
Line Trimmed(const icu::UnicodeString& text, Line line) {
    while (line.start < line.end && IsBlank(text.charAt(line.start))) {
        ++line.start;
    }
    while (line.end > line.start && IsBlank(text.charAt(line.end - 1))) {
        --line.end;
    }
    return line;
}

bool IsEmpty(const icu::UnicodeString& text, Line line) {
    line = Trimmed(text, line);
    return line.start == line.end;
}

bool IsQuoted(const icu::UnicodeString& text, Line line) {
    line = Trimmed(text, line);
    return line.start < line.end && text.charAt(line.start) == u'>';
}

bool StartsWith(const icu::UnicodeString& text, std::int32_t at, std::int32_t end,
                std::u16string_view word) {
    return static_cast<std::size_t>(end - at) >= word.size() &&
           std::u16string_view(text.getBuffer() + at, word.size()) == word;
}

bool Contains(const icu::UnicodeString& text, Line line, const char16_t* word) {
    return text.indexOf(icu::UnicodeString(word), line.start, line.end - line.start) >= 0;
}

bool HoldsWroteWord(const icu::UnicodeString& text, Line line) {
    for (const char16_t* word : kWroteWords) {
        if (Contains(text, line, word)) {
            return true;
        }
    }
    return false;
}

bool HoldsDigit(const icu::UnicodeString& text, Line line) {
    for (std::int32_t i = line.start; i < line.end; ++i) {
        if (text.charAt(i) >= u'0' && text.charAt(i) <= u'9') {
            return true;
        }
    }
    return false;
}

// "WORD:" (a blank or two may stand before the colon, as French writes
// it) at the start of the line, after blanks and a "*" of bold text.
bool OpensWithLabel(const icu::UnicodeString& text, Line line, const char16_t* word) {
    line = Trimmed(text, line);
    if (line.start < line.end && text.charAt(line.start) == u'*') {
        ++line.start;
    }
    const std::u16string_view w(word);
    if (!StartsWith(text, line.start, line.end, w)) {
        return false;
    }
    std::int32_t at = line.start + static_cast<std::int32_t>(w.size());
    while (at < line.end && IsBlank(text.charAt(at))) {
        ++at;
    }
    return at < line.end && text.charAt(at) == u':';
}

template <std::size_t N>
bool OpensWithAnyLabel(const icu::UnicodeString& text, Line line,
                       const std::array<const char16_t*, N>& words) {
    for (const char16_t* word : words) {
        if (OpensWithLabel(text, line, word)) {
            return true;
        }
    }
    return false;
}

bool IsUnderscoreRule(const icu::UnicodeString& text, Line line) {
    line = Trimmed(text, line);
    if (line.end - line.start < 10) {
        return false;
    }
    for (std::int32_t i = line.start; i < line.end; ++i) {
        if (text.charAt(i) != u'_') {
            return false;
        }
    }
    return true;
}

void CheckSeparatorLines(const icu::UnicodeString& text, std::int32_t& position) {
    const std::int32_t length = text.length();
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(length));
    std::int32_t i = 0;
    while (i < length && (position < 0 || i < position)) {
        if (units[static_cast<std::size_t>(i)] != u'-') {
            const std::size_t dash = units.find(u'-', static_cast<std::size_t>(i));
            i = dash == std::u16string_view::npos ? length : static_cast<std::int32_t>(dash);
            continue;
        }
        const std::int32_t run = i;
        while (i < length && units[static_cast<std::size_t>(i)] == u'-') {
            ++i;
        }
        if (i - run < kMinDashes) {
            continue;
        }
        std::int32_t at = i;
        while (at < length && IsBlank(text.charAt(at))) {
            ++at;
        }
        for (const char16_t* phrase : kSeparatorPhrases) {
            const icu::UnicodeString p(phrase);
            if (length - at < p.length() ||
                text.caseCompare(at, p.length(), p, U_FOLD_CASE_DEFAULT) != 0) {
                continue;
            }
            std::int32_t after = at + p.length();
            while (after < length && IsBlank(text.charAt(after))) {
                ++after;
            }
            std::int32_t dashes = after;
            while (dashes < length && text.charAt(dashes) == u'-') {
                ++dashes;
            }
            if (dashes - after >= kMinDashes) {
                LowerToEarliest(position, run);
                return;
            }
        }
    }
}

void CheckLineShapes(const icu::UnicodeString& text, std::int32_t& position) {
    const std::vector<Line> lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const Line line = lines[n];
        if (position >= 0 && line.start >= position) {
            return;
        }
        if (line.end - line.start > kMaxQuoteHeaderLine) {
            continue;
        }
        // Outlook's header block.
        if (n + 1 < lines.size() && OpensWithAnyLabel(text, line, kFromWords) &&
            OpensWithAnyLabel(text, lines[n + 1], kSentWords)) {
            const bool rule = n > 0 && IsUnderscoreRule(text, lines[n - 1]);
            LowerToEarliest(position, rule ? lines[n - 1].start : line.start);
            return;
        }
        // An attribution ends in ":" and a quote follows it.
        const Line trimmed = Trimmed(text, line);
        if (trimmed.start == trimmed.end || text.charAt(trimmed.end - 1) != u':' ||
            IsQuoted(text, line)) {
            continue;
        }
        std::size_t next = n + 1;
        while (next < lines.size() && IsEmpty(text, lines[next])) {
            ++next;
        }
        if (next >= lines.size() || !IsQuoted(text, lines[next])) {
            continue;
        }
        // A wrapped attribution: "On <date> ... <address>" above "wrote:".
        // The line above is the mail program's, not a sentence of the user:
        // it opens with the opening word, holds the date's digits and does
        // not end as a sentence does.
        bool wrapped = false;
        for (int k = 1; !wrapped && k <= kMaxWrappedLines && n >= static_cast<std::size_t>(k);
             ++k) {
            const Line above = lines[n - k];
            const Line opened = Trimmed(text, above);
            if (opened.start == opened.end || IsQuoted(text, above) ||
                above.end - above.start > kMaxQuoteHeaderLine) {
                break;
            }
            const char16_t last = text.charAt(opened.end - 1);
            if (last == u'.' || last == u'!' || last == u'?') {
                break;
            }
            bool opens = false;
            for (const char16_t* word : kOpeningWords) {
                opens = opens || StartsWith(text, opened.start, opened.end, word);
            }
            const Line joined{above.start, line.end};
            if (opens && HoldsDigit(text, above) && HoldsWroteWord(text, joined)) {
                LowerToEarliest(position, above.start);
                wrapped = true;
            }
        }
        if (wrapped) {
            return;
        }
        if (HoldsWroteWord(text, line)) {
            LowerToEarliest(position, line.start);
            return;
        }
    }
}

// Whether `fragment` (no "<" or ">" in it) starts at `at` of `text`.
bool FragmentAt(std::u16string_view text, std::size_t at, std::u16string_view fragment) {
    return text.size() - at >= fragment.size() && text.compare(at, fragment.size(), fragment) == 0;
}

// The first characters of the fragments (all ASCII).
constexpr std::array<bool, 128> kFragmentStarts = [] {
    std::array<bool, 128> starts{};
    for (const Container& container : kContainers) {
        starts[container.fragment[0]] = true;
    }
    return starts;
}();

// One pass over the tags before `position`: the first tag that holds a
// container's fragment (and is its tag, where one is named). Each place
// in a tag is compared only with the fragments that start with its
// character, so the cost is the text's length, not fragments times it.
void CheckContainers(const icu::UnicodeString& text, std::int32_t& position) {
    const std::u16string_view all(text.getBuffer(), static_cast<std::size_t>(text.length()));
    const std::size_t stop = position < 0 ? all.size() : static_cast<std::size_t>(position);
    for (std::size_t open = all.find(u'<'); open < stop; open = all.find(u'<', open + 1)) {
        // A fragment belongs to this tag when no "<" or ">" stands between.
        const std::size_t close = std::min(all.find_first_of(u"<>", open + 1), all.size());
        for (std::size_t at = open + 1; at < close; ++at) {
            const char16_t c = all[at];
            if (c >= kFragmentStarts.size() || !kFragmentStarts[c]) {
                continue;
            }
            for (const Container& container : kContainers) {
                if (container.fragment[0] != c || !FragmentAt(all, at, container.fragment)) {
                    continue;
                }
                if (container.tag != nullptr) {
                    const icu::UnicodeString tag(container.tag);
                    if (text.caseCompare(static_cast<std::int32_t>(open), tag.length(), tag,
                                         U_FOLD_CASE_DEFAULT) != 0) {
                        continue;
                    }
                }
                LowerToEarliest(position, static_cast<std::int32_t>(open));
                return;
            }
        }
        open = close - 1;  // the next tag starts at or after this one's end
    }
}

}  // namespace

void CheckQuoteHeaders(const icu::UnicodeString& text, std::int32_t& position) {
    CheckSeparatorLines(text, position);
    CheckContainers(text, position);
    CheckLineShapes(text, position);
}

}  // namespace zodo
