/*
 * Turns text into the bytes of a MIME text part. The text is first encoded into the charset. When
 * the requested transfer encoding is neither base64 nor quoted-printable, the bytes are checked
 * against what that encoding allows and are re-encoded as quoted-printable if they don't fit. The
 * encoding argument is updated in place, so the caller declares what was actually used.
 */
#include "mime/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/note_text.h"
#include "base/translate.h"
#include "codec/quoted_printable.h"
#include "codec/seven_bit.h"

namespace zodo {
namespace {

constexpr std::size_t kMaxLineBytes = 998;

// These two can carry any bytes, so their output is never checked.
bool CarriesBytes(const icu::UnicodeString& encoding) {
    return encoding == u"base64" || encoding == u"quoted-printable";
}

// Line by line through memchr: a part's bytes are checked whole.
bool FitsLines(std::string_view bytes) {
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at < end) {
        const auto* lf = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* const line_end = lf != nullptr ? lf : end;
        // The LF itself is not counted: 998 bytes before a LF pass, 999 fail, and a last line
        // without LF is measured to the end.
        if (line_end - at > static_cast<std::ptrdiff_t>(kMaxLineBytes)) {
            return false;
        }
        // On the last line line_end is end, so at passes end and the loop stops.
        at = line_end + 1;
    }
    return true;
}

}  // namespace

bool IsSevenBitMailText(std::string_view bytes) {
    return codec::IsSevenBit(bytes) && FitsLines(bytes);
}

bool EncodeMimeText(const icu::UnicodeString& text, const icu::UnicodeString& charset,
                    icu::UnicodeString& encoding, bool strict, std::string& out) {
    const std::u16string_view whole(text.getBuffer(), static_cast<std::size_t>(text.length()));
    return EncodeMimeText(std::span(&whole, 1), charset, encoding, strict, out);
}

bool EncodeMimeText(std::span<const std::u16string_view> text, const icu::UnicodeString& charset,
                    icu::UnicodeString& encoding, bool strict, std::string& out) {
    // Lower-cased first because every comparison below matches lower-case names only.
    encoding.toLower();
    const std::string charset8 = ToUtf8(charset);
    const std::string encoding8 = ToUtf8(encoding);
    std::string bytes;
    if (!Translate::EncodeText(text, charset8.c_str(), encoding8.c_str(), strict, bytes)) {
        return false;
    }
    if (!CarriesBytes(encoding)) {
        const bool eightBitAllowed = encoding == u"8bit" || encoding == u"binary";
        // Any other encoding, "7bit" or an unknown name included, gets the stricter 7-bit test.
        const bool fits = eightBitAllowed ? FitsLines(bytes) : IsSevenBitMailText(bytes);
        if (!fits) {
            // The bytes are the text's already: only the transfer encoding
            // changes.
            encoding = u"quoted-printable";
            bytes = codec::QuotedPrintableEncode(bytes);
        }
    }
    out = std::move(bytes);
    return true;
}

}  // namespace zodo
