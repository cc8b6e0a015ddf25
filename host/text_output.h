// Small conversions the tools use to print what the engine hands them.
#pragma once

#include <unicode/unistr.h>

#include <string>

namespace zodo::host {

// The text as UTF-8, for the terminal and for JSON.
std::string Utf8(const icu::UnicodeString& text);

// A number as the tools print it: the shortest of fixed and exponent form
// ("%g"): 1, 2.5, 1e+06.
std::string Number(double value);

}  // namespace zodo::host
