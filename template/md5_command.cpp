// "!md5hash hashstring=TEXT [charset=] [uncoding=]": the MD5 digest of the
// text as it would stand in the mail (after charset and transfer encoding),
// for links that carry a checksum of the sender's address and the like.
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "base/log.h"
#include "base/note_text.h"
#include "base/translate.h"
#include "template/commands.h"
#include "template/tags.h"

namespace zodo {

bool DoMD5Hash(icu::UnicodeString& tag) {
    icu::UnicodeString text;
    if (!GETNAMEDPARAM(u"hashstring=", tag, text)) {
        LogLine(0, "DoMD5Hash-Param-hashstring-FAILED", 0, 0);
        return false;
    }
    icu::UnicodeString charset(u"UTF8");
    icu::UnicodeString value;
    if (GETNAMEDPARAM(u"charset=", tag, value)) {
        charset = value;
    }
    std::string encoding;
    if (GETNAMEDPARAM(u"uncoding=", tag, value)) {
        encoding = ToNative(value);
    }
    std::string bytes;
    if (!Translate::EncodeText(text, ToNative(charset).c_str(), encoding.c_str(), false, bytes)) {
        return false;
    }
    // Digest up to the first NUL, as the converted text is a C string.
    const size_t length = std::strlen(bytes.c_str());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(bytes.data(), length, digest, &digest_length, EVP_md5(), nullptr) != 1) {
        LogLine(1, "DoMD5Hash INTERNAL ERROR - Failed to allocate buffer", 0, 0);
        return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < digest_length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    tag = icu::UnicodeString::fromUTF8(hex);
    return true;
}

}  // namespace zodo
