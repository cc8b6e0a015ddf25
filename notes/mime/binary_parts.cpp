// Binary parts re-encoded for transport (see binary_parts.h).
#include "notes/mime/binary_parts.h"
#include "codec/base64.h"

#include "notes/mime/header_syntax.h"
#include "notes/mime/serializer.h"

namespace notes::mime {

namespace {

// The transfer encoding that truly describes `data` short of "binary":
// "7bit", "8bit", or empty when only "binary" does (a NUL, a line longer
// than SMTP carries).
const char* IdentityEncoding(std::string_view data) {
    bool eight = false;
    std::size_t line = 0;
    for (const char c : data) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) {
            return "";
        }
        eight = eight || b >= 0x80;
        line = c == '\n' ? 0 : line + 1;
        if (line > kMaxLine + 1) {
            return "";
        }
    }
    return eight ? "8bit" : "7bit";
}

// A message/* or multipart/* part must not be encoded (RFC 2046 5.2.1):
// its content goes as it is.
bool IsComposite(const SplitHeaders& split) {
    for (const HeaderField& f : split.fields) {
        if (EqualsIgnoreCase(f.name, "Content-Type")) {
            const std::string value = Unfold(f.Value());
            std::size_t at = 0;
            while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) {
                ++at;
            }
            const std::string_view type(value.data() + at, value.size() - at);
            return StartsWithIgnoreCase(type, "message/") ||
                   StartsWithIgnoreCase(type, "multipart/");
        }
    }
    return false;
}

}  // namespace

bool EncodeBinaryPart(Part& part, bool content_from_object) {
    if (part.type != MIME_PART_BODY) {
        return false;
    }
    const SplitHeaders split = SplitHeaderBytes(part.headers);
    const bool composite = IsComposite(split);
    const char* label = composite ? IdentityEncoding(part.content) : "base64";
    if (*label == '\0') {
        return false;  // only "binary" tells the truth about it
    }
    std::string headers;
    bool binary = false;
    for (const HeaderField& f : split.fields) {
        if (EqualsIgnoreCase(f.name, "Content-Transfer-Encoding") &&
            EqualsIgnoreCase(Unfold(f.Value()), "binary")) {
            binary = true;
            headers += f.name + ": " + label + "\r\n";
        } else {
            headers += f.raw;
        }
    }
    if (!binary) {
        return false;
    }
    if (composite) {
        part.headers = headers + split.rest;
        return true;
    }
    std::string_view data(part.content);
    if (!content_from_object && data.size() >= 2 && data.substr(data.size() - 2) == "\r\n") {
        data.remove_suffix(2);
    }
    std::string content = codec::Base64EncodeLines(data, kBase64Line);
    part.headers = headers + split.rest;
    part.content = std::move(content);
    return true;
}

}  // namespace notes::mime
