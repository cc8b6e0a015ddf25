// Binary parts re-encoded for transport (see binary_parts.h).
#include "notes/mime/binary_parts.h"
#include "codec/base64.h"

#include "notes/mime/header_syntax.h"
#include "notes/mime/serializer.h"

namespace notes::mime {

namespace {

constexpr std::size_t kBase64Line = 76;

}  // namespace

bool EncodeBinaryPart(Part& part, bool content_from_object) {
    if (part.type != MIME_PART_BODY) {
        return false;
    }
    const SplitHeaders split = SplitHeaderBytes(part.headers);
    std::string headers;
    bool binary = false;
    for (const HeaderField& f : split.fields) {
        if (EqualsIgnoreCase(f.name, "Content-Transfer-Encoding") &&
            EqualsIgnoreCase(Unfold(f.Value()), "binary")) {
            binary = true;
            headers += f.name + ": base64\r\n";
        } else {
            headers += f.raw;
        }
    }
    if (!binary) {
        return false;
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
