// LMBCS ⇄ UTF-8 for the platform's own texts: item values, item names,
// formula texts and names arrive in LMBCS (the server's character set,
// group 1 optimisation), the code that reads them works in UTF-8.
//
// Text made only of printable ASCII, tab, CR, LF and NUL is the same in
// both sets and is copied without a converter. Anything else goes through
// ICU's "LMBCS-1" converter; bytes that can't be read, and invalid UTF-8,
// become U+FFFD rather than failing. Should ICU have no LMBCS converter,
// the text comes back unchanged.
//
// Values only. Thread-safe: each thread has its own converter (ICU's keep
// state; opening one costs far more than a short text).
#pragma once

#include <string>
#include <string_view>

struct UConverter;

namespace codec {

std::string LmbcsToUtf8(std::string_view lmbcs);
std::string Utf8ToLmbcs(std::string_view utf8);

// The calling thread's "LMBCS-1" converter, for code that needs ICU's
// buffer-level calls (OSTranslate); nullptr when ICU has none. Owned by the
// thread; callers reset it before use and never close it.
UConverter* ThreadLmbcsConverter();

}  // namespace codec
