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
// QuotedPrintableEncodeStrict: the form that survives any gateway, for text
// whose line breaks are data: a byte stays itself only in 33..126, when it
// is not "=" and not a "." starting an output line (no line can read as
// SMTP's end of data); every other byte, blanks and CR LF included, becomes
// "=XX". Once a line passes 72 characters a soft break follows; a non-empty
// last line is closed with a soft break too, so the result ends at a line
// break and decodes to exactly the input. With `capacity`, encoding stops
// before the output would pass it (`*truncated` set), on an escape border.
//
// QEncodedWordDecode: as QuotedPrintableDecode for the text of a "Q"
// encoded word, where "_" is a space and there are no line breaks.
//
// Values only. Limits: output at most 3 times the input plus 3 bytes every
// 73 characters (encode; 24 for the strict form), at most the input
// (decode).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codec {

std::string QuotedPrintableEncode(std::string_view bytes);
std::string QuotedPrintableEncodeStrict(std::string_view bytes,
                                        std::size_t capacity = static_cast<std::size_t>(-1),
                                        bool* truncated = nullptr);
std::string QuotedPrintableDecode(std::string_view text);
std::string QEncodedWordDecode(std::string_view text);

// The value of one hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f'), or -1.
int HexDigitValue(char c);

}  // namespace codec
