/*
 * Turns engine values into printable text: ICU Unicode strings into UTF-8, and doubles into %g
 * form.
 */
#include "host/text_output.h"

#include <cstdio>

namespace zodo::host {

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace zodo::host
