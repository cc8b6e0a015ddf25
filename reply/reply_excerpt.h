// The words of a reply or forward marker, for people: what `zodo explain`
// and the message report show as "above the reply marker ...".
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace zodo {

// At most this many characters of a marker's line are shown.
inline constexpr std::int32_t kReplyExcerptLength = 80;

// The text of the line that starts at `position` of `text` (a position
// FindReplyMarker answered, reply/reply_markers.h): HTML tags and the
// blanks before the first word left out, entities "&nbsp;", "&lt;",
// "&gt;", "&amp;" read, ending at a line break, "<br", "</div", "</p" or
// after kReplyExcerptLength characters. Empty for a position outside the
// text.
icu::UnicodeString ReplyMarkerExcerpt(const icu::UnicodeString& text, std::int32_t position);

}  // namespace zodo
