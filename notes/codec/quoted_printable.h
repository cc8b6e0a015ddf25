// Quoted-printable (RFC 2045 section 6.7) for MIME bodies, and the "Q"
// form of RFC 2047 encoded words.
//
// QuotedPrintableEncode: CR LF pairs in the input are line breaks and stay
// as they are; every other byte outside printable ASCII, "=" itself, and a
// space or tab that would end a line become "=XX" (upper-case hex). Lines
// are cut with soft breaks ("=" CR LF) so that none is longer than 76
// characters, and never inside an "=XX".
//
// QuotedPrintableDecode: "=XX" (either case) is the byte; "=" followed by
// blanks and a line end (CR LF or a bare LF) is a soft break and vanishes
// with that line end; an "=" followed by anything else is kept as it
// stands, with what follows it (robustness: mail in the wild has bare "="
// signs). Never fails.
//
// QEncodedWordDecode: as QuotedPrintableDecode for the text of a "Q"
// encoded word, where "_" is a space and there are no line breaks.
//
// Values only. Limits: output at most 3 times the input plus 3 bytes every
// 73 characters (encode), at most the input (decode).
#pragma once

#include <string>
#include <string_view>

namespace notes::codec {

std::string QuotedPrintableEncode(std::string_view bytes);
std::string QuotedPrintableDecode(std::string_view text);
std::string QEncodedWordDecode(std::string_view text);

// The value of one hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f'), or -1.
int HexDigitValue(char c);

}  // namespace notes::codec
