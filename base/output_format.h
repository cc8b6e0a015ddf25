// What kind of text a template result lands in. Chosen by the caller of
// the expansion and passed unchanged to the commands whose result depends
// on it (line breaks, spaces, images, list separators).
#pragma once

#include <cstdint>

namespace zodo {

enum OutputFormat : std::uint32_t {
    kOutputRichText = 0,
    kOutputHtml = 1,
    kOutputPlainText = 2,
    kOutputValue = 3,  // a bare value: rules, filters, conditions
};

// The line break of a format: CR LF for rich and plain text, "<br>" for
// HTML, nothing for a value.
const char16_t* LineBreakFor(OutputFormat format);

}  // namespace zodo
