/*
 * Converts text between LMBCS, Unicode, native text and UTF-8 by chaining the base/note_text.h
 * conversions, and builds the NUL-separated LMBCS form that multi-line text items hold.
 */
#include "localsig/texts.h"

#include "base/note_text.h"

namespace zodo {

icu::UnicodeString FromLmbcs(const std::string& lmbcs) {
    return LmbcsLinesToUnicode(lmbcs.data(), lmbcs.size());
}

std::string LmbcsToNative(const std::string& lmbcs) {
    return ToNative(FromLmbcs(lmbcs));
}

std::string Utf8ToLmbcs(const std::string& utf8) {
    return ToLmbcs(icu::UnicodeString::fromUTF8(utf8));
}

std::string ToLmbcsLines(const icu::UnicodeString& text) {
    std::string out;
    std::int32_t start = 0;
    const std::int32_t length = text.length();
    // The loop runs one step past the end so the last line is flushed there; for example "a\r\nb"
    // gives "a", NUL, "b", and a trailing break leaves a final NUL.
    for (std::int32_t i = 0; i <= length; ++i) {
        const bool end = i == length;
        const char16_t c = end ? 0 : text.charAt(i);
        if (!end && c != u'\r' && c != u'\n') {
            continue;
        }
        out += ToLmbcs(icu::UnicodeString(text, start, i - start)).c_str();
        if (end) {
            break;
        }
        out += '\0';
        if (c == u'\r' && i + 1 < length && text.charAt(i + 1) == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    return out;
}

}  // namespace zodo
