// The quoted-history headers of today's mail programs, which the older
// separator table (reply_markers.h) does not know: what Outlook (desktop,
// web and phone), Gmail, Apple Mail and iOS, Thunderbird and Android mail
// programs write above the message they quote, in English, Danish, French,
// German and Italian.
//
// Four shapes are recognised, each where its first character stands:
//   - a separator line: a run of dashes, a phrase and another run
//     ("-----Original Message-----", "-------- Ursprüngliche Nachricht
//     --------", "---------- Forwarded message ---------"), the phrase
//     compared without regard to letter case;
//   - a header block: a line beginning with "From:" (or "Von:", "De :",
//     "Fra:", "Da:") whose next line begins with "Sent:" or "Date:" (or
//     their translations), as Outlook writes it in plain text; a line of
//     underscores right above it (Outlook on the web) belongs to it;
//   - an attribution followed by a quote: a line ending in ":" that holds
//     "wrote" (or "schrieb", "écrit", "skrev", "scritto") and is followed,
//     after blank lines, by a line starting with ">". When the mail program
//     wrapped the attribution, the line above it that opens it ("On", "Am",
//     "Le", "Den", "Il" and a date) is where it starts;
//   - an HTML quote container: the tag holding Gmail's `gmail_quote`
//     class, Thunderbird's `moz-cite-prefix`, a `<blockquote type="cite">`,
//     Outlook's reply header (`divRplyFwdMsg`, `appendonsend`, the top rule
//     of its header block), Yahoo's and Proton's quote classes. The
//     position is the tag's "<".
//
// Limits: lines are at most kMaxQuoteHeaderLine UTF-16 units for the line
// shapes (longer lines are no header); a wrapped attribution is followed
// up at most two lines. Nothing here keeps state; thread-safe; throws only
// std::bad_alloc.
//
// BUGS: a user who writes a line ending in "wrote:" right above text they
// quote themselves gets the signature above that line, which is where a
// reply's history would start anyway.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace zodo {

inline constexpr std::int32_t kMaxQuoteHeaderLine = 1000;

// Lowers `position` (-1: none yet) to `found` when `found` (-1: none) is
// a place before it: the earliest of several searches.
inline void LowerToEarliest(std::int32_t& position, std::int32_t found) {
    if (found >= 0 && (position < 0 || found < position)) {
        position = found;
    }
}

// Lowers `position` to the earliest quote header of `text` (see above);
// leaves it alone when there is none before it. Linear in the text.
void CheckQuoteHeaders(const icu::UnicodeString& text, std::int32_t& position);

}  // namespace zodo
