/*
 * Builds the human-readable excerpt of a reply marker: it walks forward from the position, drops
 * HTML tags, reads four entities, turns blanks into spaces, and stops at the line's end, at an
 * unclosed tag or at kReplyExcerptLength characters.
 */
#include "reply/reply_excerpt.h"

namespace zodo {

namespace {

bool StartsWithIgnoringCase(const icu::UnicodeString& text, std::int32_t at, const char16_t* word) {
    const icu::UnicodeString w(word);
    // False when the word would run past the end of the text.
    return at + w.length() <= text.length() && text.caseCompare(at, w.length(), w, 0) == 0;
}

struct Entity {
    const char16_t* name;
    char16_t character;
};
constexpr Entity kEntities[] = {
    {u"&nbsp;", u' '}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}};

}  // namespace

icu::UnicodeString ReplyMarkerExcerpt(const icu::UnicodeString& text, std::int32_t position) {
    icu::UnicodeString out;
    if (position < 0 || position >= text.length()) {
        return out;
    }
    std::int32_t i = position;
    while (i < text.length() && out.length() < kReplyExcerptLength) {
        const char16_t c = text.charAt(i);
        if (c == u'\r' || c == u'\n') {
            // Line breaks before the first kept character are skipped, so a position that lands on
            // a break still shows the next line.
            if (out.isEmpty()) {
                ++i;
                continue;
            }
            break;
        }
        if (c == u'<') {
            const bool line_end = StartsWithIgnoringCase(text, i, u"<br") ||
                                  StartsWithIgnoringCase(text, i, u"</div") ||
                                  StartsWithIgnoringCase(text, i, u"</p");
            if (line_end && !out.isEmpty()) {
                break;
            }
            const std::int32_t close = text.indexOf(u'>', i);
            // An unclosed "<" ends the excerpt.
            if (close < 0) {
                break;
            }
            i = close + 1;
            continue;
        }
        char16_t read = c;
        std::int32_t width = 1;
        // An unknown entity keeps its "&" and moves on by one unit; "&amp;" moves on by five and
        // yields "&".
        if (c == u'&') {
            for (const Entity& entity : kEntities) {
                if (StartsWithIgnoringCase(text, i, entity.name)) {
                    read = entity.character;
                    width = icu::UnicodeString(entity.name).length();
                    break;
                }
            }
        }
        const bool blank = read == u' ' || read == u'\t' || read == u'\u00A0';
        if (!(blank && out.isEmpty())) {
            out.append(blank ? u' ' : read);
        }
        i += width;
    }
    // Removes the trailing space a blank before a tag or a break can leave.
    out.trim();
    return out;
}

}  // namespace zodo
