// Trimming text at both ends. Views into the argument: valid as long as
// the argument's bytes are. Bytes only, no locale: UTF-8 and LMBCS texts
// keep every byte of 0x80 and above.
#pragma once

#include <string_view>

namespace codec {

// Blanks: space and tab (header fields, notes.ini lines, name components).
inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// White space: space, tab, CR, LF, vertical tab, form feed (what
// std::isspace takes in the C locale).
constexpr bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

inline std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsAsciiSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsAsciiSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace codec
