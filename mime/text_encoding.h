// The bytes of a text part the add-in writes: the text in a charset with a
// transfer encoding that can carry those bytes.
//
// A declared transfer encoding must hold for the bytes under it: "7bit" (or
// none) only for 7-bit bytes, and none of "7bit", "8bit" and "binary" for
// lines longer than 998 bytes (RFC 5322, RFC 2045). Where the requested
// encoding cannot carry the bytes, quoted-printable is used instead and the
// caller declares what `encoding` says on return.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zodo {

// Room kept free in a text part's item beyond the part's bytes.
inline constexpr std::size_t kTextItemReserve = 24;

// Whether every byte is below 128 and no line is longer than 998 bytes.
bool IsSevenBitMailText(std::string_view bytes);

// Encodes `text` into `charset` and the transfer encoding `encoding` (any
// letter case; lower-cased on return). `strict`: a character the charset
// cannot hold fails the call (nothing is substituted). On success `out`
// holds the encoded bytes and `encoding` the encoding they need declared.
// False when the charset cannot be opened or cannot hold the text.
bool EncodeMimeText(const icu::UnicodeString& text, const icu::UnicodeString& charset,
                    icu::UnicodeString& encoding, bool strict, std::string& out);
// The same for a text given as pieces in order (MergedText): their bytes
// are those of the joined text.
bool EncodeMimeText(std::span<const std::u16string_view> pieces, const icu::UnicodeString& charset,
                    icu::UnicodeString& encoding, bool strict, std::string& out);

}  // namespace zodo
