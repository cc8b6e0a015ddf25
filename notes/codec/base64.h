// Base64 (RFC 4648 standard alphabet, "=" padding) for every part of the
// platform: MIME bodies, encoded words, the database JSON form.
//
// Encode: always padded; Base64EncodeLines breaks the text into lines of at
// most `line_length` characters, each ended by CR LF (MIME bodies use 76).
// Empty input gives empty output.
//
// Decode: CR, LF, space and tab anywhere are skipped (line breaks of MIME
// bodies, JSON written by hand). Padding is optional; when present it ends
// the data. Fails (false, `out` unspecified) on any other character, on
// data after padding, on more than two "=", and on a dangling character
// (a length that leaves 6 bits, which can't be a byte).
//
// Values only; nothing is kept between calls. Output sizes: 4/3 of the
// input (plus 2 bytes a line), 3/4 on decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace notes::codec {

std::string Base64Encode(std::string_view bytes);
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
std::string Base64EncodeLines(std::string_view bytes, std::size_t line_length = 76);
std::string Base64EncodeLines(const std::uint8_t* data, std::size_t length,
                              std::size_t line_length = 76);

bool Base64Decode(std::string_view text, std::string& out);
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace notes::codec
