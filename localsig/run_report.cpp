/*
 * Returns `text` HTML-escaped by EscapeHtml and converted to UTF-8 bytes.
 */
#include "localsig/run_report.h"

#include "template/expansion_values.h"

namespace zodo {

std::string HtmlText(const icu::UnicodeString& text) {
    std::string out;
    EscapeHtml(text).toUTF8String(out);
    return out;
}

}  // namespace zodo
