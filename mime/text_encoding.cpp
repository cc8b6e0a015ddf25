#include "mime/text_encoding.h"

#include "base/note_text.h"
#include "base/translate.h"

namespace zodo {
namespace {

constexpr std::size_t kMaxLineBytes = 998;

bool CarriesBytes(const icu::UnicodeString& encoding) {
    return encoding == u"base64" || encoding == u"quoted-printable";
}

bool FitsLines(std::string_view bytes) {
    std::size_t line = 0;
    for (const char c : bytes) {
        line = (c == '\n') ? 0 : line + 1;
        if (line > kMaxLineBytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsSevenBitMailText(std::string_view bytes) {
    for (const char c : bytes) {
        if ((static_cast<unsigned char>(c) & 0x80) != 0) {
            return false;
        }
    }
    return FitsLines(bytes);
}

bool EncodeMimeText(const icu::UnicodeString& text, const icu::UnicodeString& charset,
                    icu::UnicodeString& encoding, bool strict, std::string& out) {
    encoding.toLower();
    const std::string charset8 = ToUtf8(charset);
    const std::string encoding8 = ToUtf8(encoding);
    std::string bytes;
    if (!Translate::EncodeText(text, charset8.c_str(), encoding8.c_str(), strict, bytes)) {
        return false;
    }
    if (!CarriesBytes(encoding)) {
        const bool eightBitAllowed = encoding == u"8bit" || encoding == u"binary";
        const bool fits = eightBitAllowed ? FitsLines(bytes) : IsSevenBitMailText(bytes);
        if (!fits) {
            encoding = u"quoted-printable";
            bytes.clear();
            if (!Translate::EncodeText(text, charset8.c_str(), "quoted-printable", strict, bytes)) {
                return false;
            }
        }
    }
    out = std::move(bytes);
    return true;
}

}  // namespace zodo
