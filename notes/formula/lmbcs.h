// LMBCS ⇄ UTF-8 for the formula language's edges: formula texts and item
// values arrive in the platform's LMBCS, the evaluator works in UTF-8.
//
// Text made only of printable ASCII, tab, CR, LF and NUL is the same in
// both and is copied without a converter. Anything else goes through
// ICU's "LMBCS-1" converter; bytes it cannot read become U+FFFD rather than
// failing the formula.
#pragma once

#include <string>
#include <string_view>

namespace notes::formula {

std::string LmbcsToUtf8(std::string_view lmbcs);
std::string Utf8ToLmbcs(std::string_view utf8);

}  // namespace notes::formula
