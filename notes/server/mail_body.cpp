// The body of a message built through the mail operations: a rich-text
// record stream in a memory handle, written into the message as one or
// more `Body` items.
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/guards.h"
#include "platform/mail.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

// Every item of the body stays below the item limit with its type word.
constexpr DWORD kMaxSegmentBytes = 65000;
constexpr WORD kPabId = 1;

template <class T>
void Put(std::vector<BYTE>& out, const T& record) {
    const std::size_t at = out.size();
    out.resize(at + ODSLengthOf<T>());
    BYTE* dst = out.data() + at;
    ODSWrite(dst, out.data() + out.size(), record);
}

void PutText(std::vector<BYTE>& out, std::string_view text) {
    CDTEXT run;
    run.Header.Signature = SIG_CD_TEXT;
    run.Header.Length = static_cast<WORD>(ODSLengthOf<CDTEXT>() + text.size());
    run.FontID.PointSize = 10;
    Put(out, run);
    out.insert(out.end(), text.begin(), text.end());
    if (out.size() % 2 != 0) {
        out.push_back(0);  // records start at even offsets
    }
}

STATUS Append(MEMHANDLE body, DWORD* body_length, const std::vector<BYTE>& bytes) {
    if (body_length == nullptr) {
        return ERR_BAD_PARAM;
    }
    DWORD size = 0;
    STATUS s = OSMemGetSize(body, &size);
    if (s != NOERROR) {
        return s;
    }
    if (*body_length > size || *body_length + bytes.size() > kMailBodyMaxBytes) {
        return ERR_BAD_PARAM;
    }
    s = OSMemRealloc(body, static_cast<DWORD>(*body_length + bytes.size()));
    if (s != NOERROR) {
        return s;
    }
    LockedObject locked(body);
    if (locked.get() == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    std::memcpy(static_cast<BYTE*>(locked.get()) + *body_length, bytes.data(), bytes.size());
    *body_length += static_cast<DWORD>(bytes.size());
    return NOERROR;
}

}  // namespace

STATUS MailCreateBodyItem(MEMHANDLE* body, DWORD* body_length) {
    if (body == nullptr || body_length == nullptr) {
        return ERR_BAD_PARAM;
    }
    *body = MEMHANDLE::Null;
    *body_length = 0;
    CDPABDEFINITION definition;
    definition.Header.Signature = SIG_CD_PABDEFINITION;
    definition.Header.Length = ODSLengthOf<CDPABDEFINITION>();
    definition.PABID = kPabId;
    definition.LeftMargin = 1440;  // one inch, the mail editor's default
    definition.FirstLineLeftMargin = 1440;
    std::vector<BYTE> bytes;
    Put(bytes, definition);
    MemoryGuard handle;
    STATUS s = OSMemAlloc(0, 0, handle.out());
    if (s == NOERROR) {
        s = Append(handle.get(), body_length, bytes);
    }
    if (s == NOERROR) {
        *body = handle.release();
    }
    return s;
}

STATUS MailAppendBodyItemLine(MEMHANDLE body, DWORD* body_length, const char* line,
                              WORD line_length) {
    if (line == nullptr && line_length != 0) {
        return ERR_BAD_PARAM;
    }
    std::vector<BYTE> bytes;
    CDPARAGRAPH paragraph;
    paragraph.Header.Signature = static_cast<BYTE>(SIG_CD_PARAGRAPH);
    paragraph.Header.Length = static_cast<BYTE>(ODSLengthOf<CDPARAGRAPH>());
    Put(bytes, paragraph);
    CDPABREFERENCE reference;
    reference.Header.Signature = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    reference.Header.Length = static_cast<BYTE>(ODSLengthOf<CDPABREFERENCE>());
    reference.PABID = kPabId;
    Put(bytes, reference);
    std::string_view text(line == nullptr ? "" : line, line_length);
    // A NUL inside a text run is a line break: it is what the caller wrote.
    while (!text.empty()) {
        const std::size_t n = text.size() < kMailBodyRunBytes ? text.size() : kMailBodyRunBytes;
        PutText(bytes, text.substr(0, n));
        text.remove_prefix(n);
    }
    return Append(body, body_length, bytes);
}

STATUS MailAddBodyItem(NOTEHANDLE message, MEMHANDLE body, DWORD body_length,
                       const char* item_name) {
    const char* name = item_name == nullptr ? "Body" : item_name;
    const WORD name_length = static_cast<WORD>(std::strlen(name));
    DWORD size = 0;
    STATUS s = OSMemGetSize(body, &size);
    if (s != NOERROR) {
        return s;
    }
    if (body_length > size || name_length == 0) {
        return ERR_BAD_PARAM;
    }
    std::vector<BYTE> stream;
    {
        LockedObject locked(body);
        if (locked.get() == nullptr) {
            return ERR_INVALID_HANDLE;
        }
        stream.assign(locked.bytes(), locked.bytes() + body_length);
    }
    // Cut at record boundaries; check the whole stream before writing.
    std::vector<std::pair<DWORD, DWORD>> segments;  // offset, length
    CDRecordWalker walker(stream.data(), static_cast<DWORD>(stream.size()));
    CDRecord record;
    DWORD start = 0;
    DWORD end = 0;
    while (walker.Next(record)) {
        const DWORD next = record.offset + record.length + (record.length % 2);
        if (next - start > kMaxSegmentBytes && end > start) {
            segments.emplace_back(start, end - start);
            start = end;
        }
        end = next > stream.size() ? static_cast<DWORD>(stream.size()) : next;
    }
    if (walker.status() != NOERROR) {
        return walker.status();
    }
    if (end > start) {
        segments.emplace_back(start, end - start);
    }
    s = NSFItemDelete(message, name, name_length);
    if (s != NOERROR && s != ERR_ITEM_NOT_FOUND) {
        return s;
    }
    for (const auto& [offset, length] : segments) {
        s = NSFItemAppend(message, 0, name, name_length, TYPE_COMPOSITE, stream.data() + offset,
                          length);
        if (s != NOERROR) {
            NSFItemDelete(message, name, name_length);
            return s;
        }
    }
    return NOERROR;
}

}  // namespace notes
