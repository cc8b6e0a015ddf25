// Reply and forward detection: where the quoted earlier message of a reply
// or forward begins in the decoded text of a MIME part (HTML or plain), or
// in HTML produced from rich text.
//
// Positions are indexes into the text in UTF-16 units; kNoReplyMarker (-1)
// means no marker. Every check takes the position in/out and only ever
// lowers it: a match at p replaces the position when the position is -1 or
// p is smaller. So the answer is the earliest match of any marker, whatever
// the order of the checks.
//
// Marker searches are exact and case-sensitive. The markers are those of
// the platform's own mail templates and web mail, of other desktop and web
// clients, and of phone clients in English, Danish, French, German and
// Italian, the quote headers of today's clients (quote_headers.h: Outlook,
// Gmail, Apple Mail, Thunderbird, Android), plus the administrator's own
// (ReplyMarkerLists).
//
// Nothing here keeps state; all functions are thread-safe. They throw
// nothing but std::bad_alloc, which the callers' safety nets catch.
//
// Cost: FindReplyMarker is one pass over the text, stopping at the first
// marker: at each character only the markers that begin with it are
// compared (a reply header's further searches resume where they stopped).
// With the debug log on it searches each marker on its own instead
// (FindReplyMarkerOneByOne), so that the log names every marker looked
// for; the result is the same. The single checks below are each linear in
// the text.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/types.h"

namespace zodo {

inline constexpr std::int32_t kNoReplyMarker = -1;

// How a one-line reply header is looked for. kHtml: it follows "<div><br>"
// and no "<br>" stands inside it. kPlain: it stands on one line.
enum class ReplyHeaderMode : int { kHtml = 0, kPlain = 1 };

// One phone client's reply header "start ... middle ... end" (for example
// "On <date> at <time>, <name> wrote:") and the header line it writes above
// a forwarded message.
struct ReplyHeaderGroup {
    const char16_t* start;
    const char16_t* middle;
    const char16_t* end;
    const char16_t* forwardHeader;
};

// The built-in reply-header groups, in search order: English, Danish,
// French, German, Italian. Static storage.
std::span<const ReplyHeaderGroup> BuiltInReplyHeaderGroups();

// The phrases the platform's mail templates put after "----- " above a
// forwarded message ("Forwarded by" and its translations), in search
// order. Static storage.
std::span<const char16_t* const> ForwardPhrases();

// The markers made ready for the one-pass search (reply_markers.cpp).
class MarkerScanner;

// The administrator's separators, from the configuration database's
// metadata lists. Empty lists (the default) add nothing.
struct ReplyMarkerLists {
    // "ForwardReplyString": further markers, each searched exactly.
    std::vector<icu::UnicodeString> forwardReplyStrings;
    // "ForwardReplyStringIPhone": further reply-header groups, each written
    // start "|" middle "|" end. Empty means the list could not be read or
    // holds nothing (logged as such when searched).
    std::vector<icu::UnicodeString> iphoneReplyStrings;
    // These lists and the built-in markers prepared for the search, once
    // by ReadReplyMarkerLists rather than for every text searched; null
    // in lists made otherwise (prepared for each search then).
    std::shared_ptr<const MarkerScanner> scanner;
};

inline constexpr const char* kForwardReplyStringKey = "ForwardReplyString";
inline constexpr const char* kForwardReplyStringIPhoneKey = "ForwardReplyStringIPhone";

// Reads one metadata list of the configuration database by key (the
// membership code's GETMETADATA bound to the database); an empty vector
// when the list is missing or unreadable.
using MetadataListReader = std::function<std::vector<icu::UnicodeString>(const char* key)>;

// Both administrator lists through `read`. Read them once per message:
// the search runs for every text part and every rich-text text record.
ReplyMarkerLists ReadReplyMarkerLists(const MetadataListReader& read);

// The earliest reply or forward marker in `text`, or kNoReplyMarker.
// `mail` is the mail note (its `Form` item decides whether the reply
// table separator of the platform's templates is looked for; a null handle
// or a note without the item counts as a non-memo form). `lists` are the
// administrator's separators.
std::int32_t FindReplyMarker(const ReplyMarkerLists& lists, notes::NOTEHANDLE mail,
                             const icu::UnicodeString& text);
// The same for a caller that already has the mail's form name.
std::int32_t FindReplyMarker(const ReplyMarkerLists& lists, const icu::UnicodeString& form,
                             const icu::UnicodeString& text);

// The same search, one marker after the other with the single checks
// below, each tracing its marker to the debug log.
std::int32_t FindReplyMarkerOneByOne(const ReplyMarkerLists& lists, const icu::UnicodeString& form,
                                     const icu::UnicodeString& text);

// The single checks, for the rich-text reply detection. Each lowers
// `position` to its earliest match and leaves it alone otherwise.

// The first occurrence of `marker` (an empty marker never matches).
void CheckForReplyString(const icu::UnicodeString& text, const icu::UnicodeString& marker,
                         std::int32_t& position);
// `prefix` followed by each forward phrase.
void CheckForwardStrings(const icu::UnicodeString& text, const icu::UnicodeString& prefix,
                         std::int32_t& position);
// Every built-in reply-header group with its forward header, then every
// administrator group of `lists`.
void CheckIphoneReplyString(const ReplyMarkerLists& lists, const icu::UnicodeString& text,
                            ReplyHeaderMode mode, std::int32_t& position);
// One reply header: `start`, then the first `middle` at or after it, then
// the first `end` at or after that; in kPlain mode with no line break
// between, and in both modes with no "<br>" (any letter case) from the
// excerpt's tenth character on (which skips kHtml's leading "<div><br>"). In
// kHtml mode the position is that of the "<div><br>" in front of `start`.
// Every occurrence of `start` is tried, earliest first, so a word such as
// "Only" ahead of the real "On ... wrote:" line does not hide it. An empty
// start, middle or end never matches.
void GetIphoneReplyStringWL(const icu::UnicodeString& text, const icu::UnicodeString& start,
                            const icu::UnicodeString& middle, const icu::UnicodeString& end,
                            ReplyHeaderMode mode, std::int32_t& position);
// The collapsed "hide details" section the platform's web mail puts above
// the quoted message.
void CheckRtToHtmlReplyString(const icu::UnicodeString& text, std::int32_t& position);

}  // namespace zodo
