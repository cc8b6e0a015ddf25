// Quoted-printable transfer encoding (RFC 2045, section 6.7), in the strict
// form that survives any mail gateway.
//
// Encoding: a byte is written as itself when it lies in 33..126, is not
// "=", and is not a "." at the start of an output line (so no line of the
// result can read as SMTP's end of data); every other byte — blanks, tabs,
// CR and LF included — becomes "=" and two upper-case hexadecimal digits.
// A line counts 1 or 3 per byte; once it passes 72 a soft line break
// "=" CR LF follows and a new line starts. A non-empty last line is closed
// with "=" CR LF too, so the encoded text always ends at a line break and
// decodes to exactly the input.
//
// Decoding: "=" and two hexadecimal digits (either case) give one byte;
// "=" followed by optional blanks or tabs, an optional CR and a LF is a soft
// line break and gives nothing; every other byte is copied. An "=" that
// starts neither (for instance "=G1", or "=4" at the end) is not an escape:
// it is copied as it is and decoding goes on with the byte after it, so a
// damaged message loses nothing. Decoding never fails.
//
// Limits: output is a std::string, at most 3 bytes per input byte plus
// 3 per 24 for line breaks when encoding, at most the input when decoding.
// With a `capacity`, encoding stops before the output would pass it and logs
// "QPEncoder - Buffer to small truncating contents" at level 1; the output
// then ends on an escape border.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace zodo {

std::string QuotedPrintableEncode(std::string_view bytes,
                                  size_t capacity = std::numeric_limits<size_t>::max());
std::string QuotedPrintableDecode(std::string_view text);

}  // namespace zodo
