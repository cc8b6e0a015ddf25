// Names and texts between the platform's LMBCS, Unicode and UTF-8, as the
// local-signature code passes them around (on top of base/note_text.h,
// which has the Unicode to LMBCS, native and UTF-8 directions).
#pragma once

#include <unicode/unistr.h>

#include <string>

namespace zodo {

// LMBCS (a name from the platform) as Unicode.
icu::UnicodeString FromLmbcs(const std::string& lmbcs);

// LMBCS as native text (UTF-8), for log lines.
std::string LmbcsToNative(const std::string& lmbcs);

// UTF-8 (a text of the tools or of a log line) as LMBCS.
std::string Utf8ToLmbcs(const std::string& utf8);

// A text of several lines as a text item's value holds it: LMBCS with a
// NUL for each line break (CR LF, CR or LF), the platform's form.
std::string ToLmbcsLines(const icu::UnicodeString& text);

}  // namespace zodo
