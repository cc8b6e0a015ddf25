// Optional segments of a signature template: text between "{{?" and "?}}"
// that is left out of the signature when every tag inside it found nothing
// (a mobile number the directory does not have), together with its label,
// instead of leaving "Mobile:" with nothing after it.
//
//   Jane Doe
//   {{?Mobile: (!namelookup view=$Users key="(!username!)" field=MobilePhone !)?}}
//   Office: (!namelookup view=$Users key="(!username!)" field=OfficePhoneNumber !)
//
// A segment is dropped when it holds at least one tag and its expansion is
// nothing but its own text outside the tags, i.e. every tag gave an empty
// result. A tag that writes a message instead ("!field": "name field not
// present") or a layout tag ("!crlf", "!space") counts as content. A
// segment that is dropped and stands alone on its line takes the line and
// its line break with it. Segments do not nest; a "{{?" without its "?}}"
// is ordinary text. A tag never spans a segment's edge: each segment, and
// each run of text between segments, is expanded on its own (rightmost
// first, as tags are), so a stray "(!" hides only the tags of its own run.
//
// The markers apply to the template as written (a signature, a
// disclaimer): not to the text of a user-defined command or to a value.
// Conditions, rules and formulas (format 3) have no segments.
#pragma once

#include <unicode/unistr.h>

#include <functional>

namespace zodo {

inline constexpr const char16_t* kOptionalOpen = u"{{?";
inline constexpr const char16_t* kOptionalClose = u"?}}";

// Expands `text` run by run with `expand` (which expands one run in place
// and returns FINDCOMMAND's answer), dropping the optional segments whose
// tags all found nothing. `strip_tags` gives a run's text with every tag
// taken out, as the expansion would find them. Returns true when any run's
// expansion returned true. A text without a complete segment is handed to
// `expand` whole.
bool ExpandOptionalSegments(
    icu::UnicodeString& text, const std::function<bool(icu::UnicodeString&)>& expand,
    const std::function<icu::UnicodeString(icu::UnicodeString)>& strip_tags);

}  // namespace zodo
