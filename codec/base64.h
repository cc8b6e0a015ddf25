// Base64 (RFC 4648 standard alphabet, "=" padding) for every part of the
// platform and the add-in: MIME bodies, encoded words, the database JSON
// form.
//
// Encode: always padded; Base64EncodeLines breaks the text into lines of at
// most `line_length` characters, each ended by CR LF (MIME bodies use 76).
// With `end_short_line` false a last line shorter than `line_length` gets
// no CR LF (the add-in's text parts, whose writer adds its own). Empty
// input gives empty output.
//
// Decode: CR, LF, space and tab anywhere are skipped (line breaks of MIME
// bodies, JSON written by hand). Padding is optional; when present it ends
// the data. Fails (false, `out` unspecified) on any other character, on
// data after padding, on more than two "=", and on a dangling character
// (a length that leaves 6 bits, which can't be a byte).
//
// Base64DecodeLenient never fails, as mail in the wild needs: every
// character outside the alphabet (line breaks, blanks, bytes above 127) is
// skipped; "=" counts as a zero digit; each complete group of four gives
// three bytes, or one when its third character is "=", or two when only its
// fourth is; an incomplete group at the end is dropped.
//
// Values only; nothing is kept between calls. Output sizes: 4/3 of the
// input (plus 2 bytes a line), 3/4 on decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
std::string Base64EncodeLines(std::string_view bytes, std::size_t line_length = 76,
                              bool end_short_line = true);
std::string Base64EncodeLines(const std::uint8_t* data, std::size_t length,
                              std::size_t line_length = 76, bool end_short_line = true);

bool Base64Decode(std::string_view text, std::string& out);
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
std::string Base64DecodeLenient(std::string_view text);

}  // namespace codec
