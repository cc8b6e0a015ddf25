// Text helpers of the evaluator: UTF-8 ⇄ code points, case mapping and
// comparison. Invalid UTF-8 reads as U+FFFD and never stops a formula.
#pragma once

#include <string>
#include <string_view>

namespace notes::formula {

std::u32string ToCodePoints(std::string_view utf8);
std::string FromCodePoints(std::u32string_view cps);
// Number of characters.
std::size_t CharCount(std::string_view utf8);

std::string ToUpper(std::string_view utf8);
std::string ToLower(std::string_view utf8);
// First letter of each word upper case, the others lower case.
std::string ToProper(std::string_view utf8);

// <0, 0, >0; without regard to case when `ignore_case`.
int CompareText(std::string_view a, std::string_view b, bool ignore_case);

// The number's text as the formula language writes it: up to 15
// significant digits, no trailing zeros ("1", "0.5", "1E+20").
std::string FormatNumber(double d);

// Reads a number from the whole of `text` (surrounding spaces allowed).
bool ParseNumber(std::string_view text, double& out);

}  // namespace notes::formula
