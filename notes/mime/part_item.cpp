// MIME part <-> `body` item value (see part_item.h).
#include "notes/mime/part_item.h"

#include "codec/little_endian.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"

namespace notes::mime {

bool FitsInline(const Part& part) {
    return part.boundary.size() + part.headers.size() + part.content.size() <=
           kMaxItemVariableBytes;
}

STATUS EncodePartItem(const Part& part, std::optional<std::string_view> object_name,
                      std::vector<BYTE>& out) {
    std::string_view content = object_name ? *object_name : std::string_view(part.content);
    std::size_t variable = part.boundary.size() + part.headers.size() + content.size();
    if (variable > kMaxItemVariableBytes) {
        return ERR_BAD_PARAM;
    }
    MIME_PART mp;
    mp.wVersion = MIME_PART_VERSION;
    mp.dwFlags = part.flags & ~DWORD(MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS |
                                     MIME_PART_BODY_IN_DBOBJECT);
    if (!part.boundary.empty()) {
        mp.dwFlags |= MIME_PART_HAS_BOUNDARY;
    }
    if (!part.headers.empty()) {
        mp.dwFlags |= MIME_PART_HAS_HEADERS;
    }
    if (object_name) {
        mp.dwFlags |= MIME_PART_BODY_IN_DBOBJECT;
    }
    mp.cPartType = part.type;
    mp.wByteCount = static_cast<WORD>(variable);
    mp.wBoundaryLen = static_cast<WORD>(part.boundary.size());
    mp.wHeadersLen = static_cast<WORD>(part.headers.size());

    const WORD header = ODSLength(ODS_MIME_PART);
    out.assign(2 + header + variable, 0);
    out[0] = static_cast<BYTE>(TYPE_MIME_PART & 0xFF);
    out[1] = static_cast<BYTE>(TYPE_MIME_PART >> 8);
    BYTE* dst = out.data() + 2;
    STATUS s = ODSWrite(dst, out.data() + out.size(), mp);
    if (s != NOERROR) {
        return s;
    }
    for (std::string_view piece :
         {std::string_view(part.boundary), std::string_view(part.headers), content}) {
        std::copy(piece.begin(), piece.end(), dst);
        dst += piece.size();
    }
    return NOERROR;
}

STATUS DecodePartItem(std::string_view value, Part& out) {
    if (value.size() < 2) {
        return ERR_ODS;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(value.data());
    const WORD type = codec::ReadLE16(bytes);
    if (type != TYPE_MIME_PART) {
        return ERR_WRONG_TYPE;
    }
    const BYTE* p = bytes + 2;
    const BYTE* end = bytes + value.size();
    MIME_PART mp;
    STATUS s = ODSRead(p, end, mp);
    if (s != NOERROR) {
        return s;
    }
    if (std::size_t(end - p) < mp.wByteCount ||
        std::size_t(mp.wBoundaryLen) + mp.wHeadersLen > mp.wByteCount) {
        return ERR_ODS;
    }
    const char* v = reinterpret_cast<const char*>(p);
    Part part;
    part.type = mp.cPartType;
    part.flags = mp.dwFlags;
    part.boundary.assign(v, mp.wBoundaryLen);
    part.headers.assign(v + mp.wBoundaryLen, mp.wHeadersLen);
    part.content.assign(v + mp.wBoundaryLen + mp.wHeadersLen,
                        mp.wByteCount - mp.wBoundaryLen - mp.wHeadersLen);
    out = std::move(part);
    return NOERROR;
}

STATUS ReadBodyPartItems(NOTEHANDLE note, std::vector<Part>* parts) {
    static constexpr char kBody[] = "body";
    constexpr WORD kBodyLength = sizeof kBody - 1;
    BLOCKID item;
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    STATUS s = NSFItemInfo(note, kBody, kBodyLength, &item, &type, &value, &length);
    if (s != NOERROR) {
        return s;
    }
    while (s == NOERROR) {
        if (type != TYPE_MIME_PART) {
            return ERR_WRONG_TYPE;
        }
        Part part;
        {
            LockedBlock locked(value);
            if (locked.get() == nullptr) {
                return ERR_ODS;
            }
            s = DecodePartItem(
                std::string_view(reinterpret_cast<const char*>(locked.bytes()), length), part);
        }
        if (s != NOERROR) {
            return s;
        }
        parts->push_back(std::move(part));
        const BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, kBody, kBodyLength, &item, &type, &value, &length);
    }
    return ERR(s) == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

}  // namespace notes::mime
