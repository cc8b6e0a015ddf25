// Base64 transfer encoding (RFC 2045, section 6.8), standard alphabet.
//
// Encoding: every three bytes become four characters, the last group padded
// with "="; after every 76 characters of output a CR LF follows, also after
// a last line that is exactly 76 characters long, never after a shorter
// last line. 57 input bytes give exactly one line and its CR LF.
//
// Decoding is lenient, as mail needs: characters outside the alphabet (line
// breaks, blanks, any byte above 127) are skipped; "=" counts as a zero
// digit; each complete group of four digits gives three bytes, or one when
// the group's third character is "=", or two when only its fourth is "=";
// an incomplete group at the end is dropped. Decoding never fails.
//
// Limits: output is allocated as a std::string sized from the input (4/3
// of it plus line breaks for encoding, 3/4 for decoding); no other bound.
#pragma once

#include <string>
#include <string_view>

namespace zodo {

std::string Base64Encode(std::string_view bytes);
std::string Base64Decode(std::string_view text);

}  // namespace zodo
