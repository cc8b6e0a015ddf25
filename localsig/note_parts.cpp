/*
 * Builds one MIME part item value, an ODS MIME_PART header followed by the boundary, headers and
 * content bytes, and appends it to the note's "body" items.
 */
#include "localsig/note_parts.h"

#include <cstring>
#include <vector>

#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/status.h"

namespace zodo {

notes::STATUS AppendMimePart(notes::NOTEHANDLE note, notes::BYTE type, notes::DWORD flags,
                             const std::string& boundary, const std::string& headers,
                             const std::string& content) {
    const std::size_t count = boundary.size() + headers.size() + content.size();
    // The total must fit the header's 16-bit byte count. For example, 40000 content bytes plus 100
    // of boundary and headers pass, while 70000 are refused before anything is appended.
    if (count > 0xFFFF) {
        return notes::ERR_BAD_PARAM;
    }
    notes::MIME_PART header;
    header.wVersion = notes::MIME_PART_VERSION;
    header.dwFlags = flags;
    header.cPartType = type;
    header.wBoundaryLen = static_cast<notes::WORD>(boundary.size());
    header.wHeadersLen = static_cast<notes::WORD>(headers.size());
    header.wByteCount = static_cast<notes::WORD>(count);
    std::vector<notes::BYTE> value(notes::ODSLengthOf<notes::MIME_PART>() + count);
    notes::BYTE* at = value.data();
    const notes::STATUS status = notes::ODSWrite(at, value.data() + value.size(), header);
    if (status != notes::NOERROR) {
        return status;
    }
    // The pieces are copied in the order the header's length fields describe them: boundary, then
    // headers, then content.
    for (const std::string* piece : {&boundary, &headers, &content}) {
        std::memcpy(at, piece->data(), piece->size());
        at += piece->size();
    }
    return notes::NSFItemAppend(note, 0, "body", 4, notes::TYPE_MIME_PART, value.data(),
                                static_cast<notes::DWORD>(value.size()));
}

}  // namespace zodo
