// Charset conversion without a converter, for the charsets nearly all mail
// is written in. Opening an ICU converter and passing a part's text through
// it cost more than the rest of reading the part; text in 7 bits in a charset
// that keeps ASCII as it is, and UTF-8, need neither. Each function gives
// exactly what the converter gives, or declines (false) and leaves the
// work to it.
#pragma once

#include <unicode/unistr.h>

#include <span>
#include <string>
#include <string_view>

namespace zodo {

// Whether `charset` (a MIME name, any letter case) maps the bytes 0x00 to
// 0x7F one to one onto the same code points: US-ASCII, UTF-8, and the
// ISO-8859 and Windows single-byte sets. Charsets that give such bytes
// other meanings (UTF-7, ISO-2022, EBCDIC, Shift_JIS's yen) are not among
// them.
bool IsAsciiCompatible(std::string_view charset);

// Those charsets by name, UTF-8 aside (for the check that ICU has each).
std::span<const std::string_view> AsciiCompatibleCharsets();

// Whether `charset` names UTF-8.
bool IsUtf8(std::string_view charset);

// `bytes` read in `charset`, failing on bytes it does not define: true
// with `out` set when done here (7-bit bytes in an ASCII-compatible
// charset, well-formed UTF-8 in UTF-8); false when the converter must
// decide, `out` untouched.
bool DecodeWithoutConverter(std::string_view charset, std::string_view bytes,
                            icu::UnicodeString& out);

// `text` written in `charset` and appended to `out`: true when done here
// (text in 7 bits for an ASCII-compatible charset; any text for UTF-8,
// where an unpaired surrogate fails when `strict` and becomes U+FFFD
// otherwise, as the converter does); false, `out` as it was, when the
// converter must do it. These charsets keep no state from one text to the
// next: a text written in pieces gives the bytes of the whole.
bool AppendWithoutConverter(std::string_view charset, std::u16string_view text, bool strict,
                            std::string& out);

}  // namespace zodo
