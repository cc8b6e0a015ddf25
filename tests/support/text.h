// Reading test inputs and printing engine strings.
#pragma once

#include <unicode/unistr.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zodo::test {

// The whole file as bytes; empty when it can't be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text as UTF-8, for comparisons and failure messages.
inline std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace zodo::test
