// The Translate family: MIME content between Unicode and a charset with a
// transfer encoding (base64, quoted-printable) on top.
//
// Charsets are ICU converter names, opened with OpenConverter (so "GB2312"
// means GB18030). A header is MIME header text; its charset is the named
// parameter "charset=" (name without regard to case; a quoted value, or
// the value up to a blank, CR, LF, ";" or the end of the header). Transfer
// encodings are recognised by case-sensitive containment: "base64" and
// "quoted-printable" anywhere in the header (decoding) or in the encoding
// text (encoding) — so "Base64" is no transfer encoding at all.
//
// Every function reports its failures through LogLine with the texts named
// below and returns false (or 0); converters are closed and buffers freed on
// every path. Output buffers (`out`, `out_size`) receive a zero-terminated
// result only when the whole result and its terminator fit; otherwise they
// are left as they were, except where stated.
//
// Limits: work buffers are sized from the text (ICU's bound for the
// charset, then the encoded size), so no text is cut; a caller's `out_size`
// is the only bound, and a result that does not fit is a failure.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zodo::Translate {

// Decodes `length` plain bytes in `charset` ("US-ASCII" when null or empty)
// into `out`. Unknown charset: level 1 "Translate::ConvertToUnicode Failed
// to open convertor: %d", false. Undecodable bytes become U+FFFD.
bool ConvertUnencodedDataToUnicode(const char* charset, icu::UnicodeString& out, const char* bytes,
                                   size_t length);

// Undoes the transfer encoding and the charset named in `header` on MIME
// content that was read as LMBCS text into `text`: the text goes back into
// bytes with the charset ("ASCII" when the header names none), is base64- or
// quoted-printable-decoded when the header says so, and is decoded from the
// charset; the result replaces `text`. False, with `text` unchanged, when
// the charset cannot be opened or memory runs out.
bool Translate(icu::UnicodeString& text, const icu::UnicodeString& header);

// Encodes `text` into `charset` ("US-ASCII" when null or empty) and the
// transfer encoding named in `encoding`, into `out` (zero-terminated).
// Quoted-printable is the canonical form (codec::QuotedPrintableEncode):
// the text's CR LF line breaks stay line breaks, so a caller hands over
// text with CR LF line breaks.
// `strict`: a character the charset cannot hold fails the conversion
// (logged at level 0, the caller has a fallback); otherwise ICU substitutes
// it. Without a transfer encoding a charset whose bytes contain a zero
// (UTF-16, UTF-32, or a U+0000 in the text) cannot be passed as a
// zero-terminated text: level 1, false. A result that does not fit below
// `out_size` fails with the encoding's "buffer to small" text.
bool ConvertToCharset(const icu::UnicodeString& text, const char* charset, const char* encoding,
                      char* out, size_t out_size, bool strict);

// The same without the caller's buffer: the exact bytes in `result`
// (base64 and quoted-printable output never contain zeros). The logs and
// failures are ConvertToCharset's, except the size check.
bool EncodeText(const icu::UnicodeString& text, const char* charset, const char* encoding,
                bool strict, std::string& result);
// The same for a text given as pieces in order: the bytes of the joined
// text (a stateful charset's state runs on from one piece to the next).
bool EncodeText(std::span<const std::u16string_view> text, const char* charset,
                const char* encoding, bool strict, std::string& result);

// UTF-8 bytes -> `out`. False when the converter fails or memory runs out.
bool ConvertFromUTF8(icu::UnicodeString& out, const char* bytes, size_t length);

// `text` -> UTF-8 into `out` (zero-terminated). False when it does not fit
// below `out_size` (level 1, `out` untouched) or memory runs out.
bool ConvertToCharset(const icu::UnicodeString& text, char* out, size_t out_size);

// `text` -> the charset of `header` ("ASCII" when it names none), no
// transfer encoding, into `out` (zero-terminated). False when the charset
// cannot be opened or the result does not fit below `out_size`.
bool ConvertToOutputFormat(const icu::UnicodeString& text, const icu::UnicodeString& header,
                           char* out, size_t out_size);

// Undoes the transfer encoding named in `header` on `length` bytes into
// `out`, which is zero-filled first; returns the decoded length. 0 when the
// header names no transfer encoding, or when the decoded bytes do not fit
// in `out_size` (level 1; `out` stays zero-filled).
size_t ConvertToBinary(const icu::UnicodeString& header, const char* bytes, size_t length,
                       char* out, size_t out_size);

// The value of the "charset=" parameter of `header`, empty when absent.
std::string HeaderCharset(const icu::UnicodeString& header);

}  // namespace zodo::Translate
