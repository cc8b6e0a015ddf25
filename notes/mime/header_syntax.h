// Small pieces of RFC 822 / RFC 2045 header syntax shared by the parser,
// the serializer and the item mapping.
//
// All functions are pure, take views of the caller's bytes and return owned
// strings or views into their argument (said beside each). They accept any
// bytes, 8-bit junk included, and never read outside their argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace notes::mime {

// True when every byte is printable US-ASCII (0x20 to 0x7E).
inline bool IsPlainAscii(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    return true;
}

// The length of a field name at the start of `line` when the line begins a
// header field ("Name:" with optional blanks before the colon), else 0.
// `name_end` receives the end of the name without those blanks.
std::size_t FieldNameLength(std::string_view line, std::size_t* name_end = nullptr);

// The value with folding removed: every CR LF followed by a blank is dropped
// (RFC 5322 unfolding), leading and trailing blanks trimmed.
std::string Unfold(std::string_view value);

// A Content-Type value split into its parts. Types are lower-cased;
// parameter names are lower-cased, values unquoted (backslash escapes
// undone). Comments in parentheses are skipped.
struct ContentType {
    std::string type;     // "text", "multipart", ... ("" when unparsable)
    std::string subtype;  // "plain", "mixed", ...
    std::vector<std::pair<std::string, std::string>> params;

    // The value of parameter `name` (lower case), or nullptr.
    const std::string* Param(std::string_view name) const;
};
ContentType ParseContentType(std::string_view value);

}  // namespace notes::mime
