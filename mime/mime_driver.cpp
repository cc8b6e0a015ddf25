/*
 * Loads the mail's `body` MIME_PART items into a MimeParts, including text content kept in
 * database objects that `$FILE` items name, and writes the parts back after the signature merge
 * and the modifier have changed them. DOMIMEFIELD runs the full path: CopyEmailDetails (through
 * CopyOnePart, GetDBObjectData, GetDBObect2 and GetRRVDatabase), the signed-or-encrypted check,
 * Configure, InsertSignatures, the modifier passes, DeclareMimeVersion and WriteMimeParts (through
 * WriteObject and WriteFileAttachment). ApplyModifierToMimeBody takes the same load and write path
 * with no signatures. MimeStructureInfo carries the mail file path from GetRRVDatabase to
 * WriteObject, so an object is written back to the database it was read from. An error flagged on
 * the parts stops each path before WriteMimeParts, the only step here that deletes the `body`
 * items.
 */
#include "mime/mime_driver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/unicode_conversion.h"
#include "mime/header_fields.h"
#include "mime/mime_driver_steps.h"
#include "mime/mime_structure.h"
#include "mime/signature_placement.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "reply/reply_markers.h"
#include "settings/metadata.h"

namespace zodo {
namespace {

constexpr const char* kSource = "emailmime";
// The longest attachment name a part's inline reference may hold.
constexpr std::size_t kMaxReferenceName = 1023;
constexpr notes::STATUS kNoMoreItems = 546;

// Callers pass `__LINE__`, so the log names the catch site that swallowed the exception.
void LogException(int line) {
    LogLine(1, "internal ERROR;file %s line %d", 0, 0, kSource, line);
}

bool IsObjectPart(const notes::MIME_PART& header) {
    return (header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0;
}

// Loads one `body` item value (after its type word) into `parts`.
void CopyOnePart(notes::NOTEHANDLE note, MimeStructureInfo& info, MimeParts& parts,
                 const notes::BYTE* value, std::size_t length) {
    notes::MIME_PART header;
    const notes::BYTE* src = value;
    // ODSRead moves `src` past the canonical header, so the part's own bytes start at `src`; a
    // value too short for the header fails here.
    if (notes::ODSRead(src, value + length, header) != notes::NOERROR) {
        LogLine(1, "Email contains malformed MIME_PART (b+h>t) b=%d,h=%d,t=%d", 0, 0, 0, 0, 0);
        parts.SetError();
        return;
    }
    // Boundary and headers must fit inside the part's byte count: b=10, h=200, t=150 is refused,
    // and the whole load stops with it.
    if (static_cast<std::uint32_t>(header.wBoundaryLen + header.wHeadersLen) > header.wByteCount) {
        LogLine(1, "Email contains malformed MIME_PART (b+h>t) b=%d,h=%d,t=%d", 0, 0,
                header.wBoundaryLen, header.wHeadersLen, header.wByteCount);
        parts.SetError();
        return;
    }
    // Parts that are not body parts, and body parts whose content is inline, are kept as they
    // came, with object id 0 and no object bytes.
    if (header.cPartType != notes::MIME_PART_BODY || !IsObjectPart(header)) {
        parts.AddMimePartEndODS(value, length, 0, {});
        return;
    }
    // Bytes of this item value after the header; the counts in the header come from the data, so
    // every read below is capped by this.
    const std::size_t available = length - static_cast<std::size_t>(src - value);
    const auto* data = reinterpret_cast<const char*>(src);
    icu::UnicodeString headerText;
    LMBCSToUnicode(headerText, data + header.wBoundaryLen,
                   std::min<std::size_t>(header.wHeadersLen, available));
    // Only the user's HTML or plain-text parts have their object content loaded; other
    // object-backed parts stay references to it.
    if (!IsUserText(headerText) && !IsUserTextPlain(headerText)) {
        parts.AddMimePartEndODS(value, length, 0, {});
        return;
    }
    // After boundary and headers, an object-backed part's inline content is the name of the
    // `$FILE` attachment holding its bytes.
    const std::size_t offset = header.wBoundaryLen + header.wHeadersLen;
    const std::size_t nameLength =
        std::min<std::size_t>(header.wByteCount - offset, kMaxReferenceName);
    if (offset + nameLength > available) {
        parts.AddMimePartEndODS(value, length, 0, {});  // refused and logged there
        return;
    }
    std::string name(data + offset, nameLength);
    // Trailing NULs and line-break characters are dropped so the name can equal the FILEOBJECT's
    // name: "a.htm\r\n" becomes "a.htm".
    while (!name.empty() && (name.back() == '\0' || name.back() == '\r' || name.back() == '\n')) {
        name.pop_back();
    }
    std::vector<notes::BYTE> object;
    notes::DWORD objectId = 0;
    // A text part whose content cannot be read cannot take a signature, so the error flag stops
    // the whole merge.
    if (!GetDBObjectData(note, info, name, object, objectId)) {
        LogLine(1, "Email contains MIME DATA in DBObject. GetDBObjectData Failed", 0, 0);
        parts.SetError();
        return;
    }
    // The object bytes are moved into the part together with the object's id, which WriteMimeParts
    // later uses to write them back.
    if (!parts.AddMimePartEndODS(value, length, objectId, std::move(object))) {
        LogLine(1,
                "Email contains MIME DATA in DBObject failed to append to MimeOPbjkect. Unable to "
                "append signature",
                0, 0);
        parts.SetError();
    }
}

// Reads one `$FILE` item value: it skips the two-byte type word and parses the FILEOBJECT, whose
// name follows it. It returns false when the name differs, so GetDBObjectData goes on to the next
// `$FILE` item. Otherwise it finds the object's database and copies the whole object into `data`.
bool GetDBObect2(notes::NOTEHANDLE note, MimeStructureInfo& info, const std::string& fileName,
                 notes::BLOCKID value, notes::DWORD length, std::vector<notes::BYTE>& data,
                 notes::DWORD& objectId) {
    notes::LockedBlock block(value);
    // A value shorter than the type word has nothing to parse.
    if (block.get() == nullptr || length < 2) {
        return false;
    }
    const notes::BYTE* src = block.bytes() + 2;
    const notes::BYTE* end = block.bytes() + length;
    notes::FILEOBJECT file;
    // The name's length comes from the data and must fit within the locked value before it is
    // copied.
    if (notes::ODSRead(src, end, file) != notes::NOERROR ||
        static_cast<std::size_t>(end - src) < file.FileNameLength) {
        return false;
    }
    const std::string name(reinterpret_cast<const char*>(src), file.FileNameLength);
    if (name != fileName) {
        LogLine(0, "GetDBObect2-End - not object", 0, 0);
        return false;
    }
    if (file.CompressionType != notes::COMPRESS_NONE) {
        LogLine(1, "GetDBObect2-Object is compressed - there is no api to decompress this data", 0,
                0);
        return false;
    }
    notes::DatabaseGuard db;
    notes::DWORD size = 0;
    if (!GetRRVDatabase(note, info, file.Header.RRV, file.Header.ObjectType, db, size)) {
        LogLine(1, "GetDBObect2t-Failed to read Object Size", 0, 0);
        return false;
    }
    notes::MemoryGuard memory;
    // Offset 0 and a length of MAXDWORD read the object whole.
    const notes::STATUS status =
        notes::NSFDbReadObject(db.get(), file.Header.RRV, 0, notes::MAXDWORD, memory.out());
    if (status != notes::NOERROR) {
        LogLine(1, "GetDBObect2-Failed to read Object", 0, status);
        return false;
    }
    notes::DWORD read = 0;
    // The copy length is the size of the memory block that was read, not the `size` GetRRVDatabase
    // reported.
    notes::OSMemGetSize(memory.get(), &read);
    notes::LockedObject bytes(memory.get());
    if (bytes.get() == nullptr) {
        return false;
    }
    data.assign(bytes.bytes(), bytes.bytes() + read);
    // The RRV is the object's id, which WriteObject reallocates and writes to.
    objectId = file.Header.RRV;
    return true;
}

// Writes `part`'s object content back into its object, in the database
// the load found it in.
notes::STATUS WriteObject(notes::NOTEHANDLE note, const MimeStructureInfo& info,
                          const MIMESTRUCT& part) {
    notes::DatabaseGuard db;
    notes::STATUS status = notes::NOERROR;
    // An empty path means the object was found in the note's own database; otherwise
    // GetRRVDatabase recorded the mail file it opened instead.
    if (info.MailFilePath.isEmpty()) {
        notes::NOTE_INFO noteInfo;
        status = notes::NSFNoteGetInfo(note, &noteInfo);
        if (status == notes::NOERROR) {
            status = notes::NSFDbReopen(noteInfo.Db, db.out());
        }
    } else {
        DSUnicodeString path(info.MailFilePath);
        status = notes::NSFDbOpen(path.getNativeString(), db.out());
    }
    if (status != notes::NOERROR) {
        LogLine(1, "DoMimeField-Failed to repoen db", 0, status);
        return status;
    }
    // The object is resized to the part's new content size before it is written, so content that
    // grew still fits.
    status = notes::NSFDbReallocObject(db.get(), part.dwObjectID, part.nObjectSize);
    if (status != notes::NOERROR) {
        LogLine(1, "DoMimeField: NSFDbReallocObject Failed", 0, status);
        return status;
    }
    notes::MemoryGuard memory;
    // NSFDbWriteObject takes a memory handle, so the bytes are copied into an OS memory block
    // first.
    status = notes::OSMemAlloc(0, part.nObjectSize, memory.out());
    if (status != notes::NOERROR) {
        return status;
    }
    {
        notes::LockedObject bytes(memory.get());
        if (bytes.get() != nullptr && part.nObjectSize != 0) {
            std::memcpy(bytes.get(), part.pObjectData.data(), part.nObjectSize);
        }
    }
    status = notes::NSFDbWriteObject(db.get(), part.dwObjectID, memory.get(), 0, part.nObjectSize);
    if (status != notes::NOERROR) {
        LogLine(1, "DoMimeField: NSFDbWriteObject Failed", 0, status);
    }
    return status;
}

// Writes a picture part's content as a new `$FILE` attachment of the mail
// (the part's inline content names it), in the mail's own database.
notes::STATUS WriteFileAttachment(notes::NOTEHANDLE note, const MIMESTRUCT& part) {
    notes::NOTE_INFO noteInfo;
    notes::STATUS status = notes::NSFNoteGetInfo(note, &noteInfo);
    notes::DatabaseGuard db;
    if (status == notes::NOERROR) {
        status = notes::NSFDbReopen(noteInfo.Db, db.out());
    }
    if (status != notes::NOERROR) {
        LogLine(1, "ParseHTMLImages -Failed to reopon mail.box!", 0, status);
        return status;
    }
    const auto size = static_cast<notes::DWORD>(part.pObjectData.size());
    notes::DWORD objectId = 0;
    status = notes::NSFDbAllocObject(db.get(), size, notes::NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status != notes::NOERROR) {
        LogLine(1, "ParseHTMLImages -Failed to write image to DBOBJECT!", 0, status);
        return status;
    }
    notes::MemoryGuard memory;
    status = notes::OSMemAlloc(0, size, memory.out());
    if (status == notes::NOERROR) {
        notes::LockedObject bytes(memory.get());
        if (bytes.get() != nullptr && size != 0) {
            std::memcpy(bytes.get(), part.pObjectData.data(), size);
        }
    }
    if (status == notes::NOERROR) {
        status = notes::NSFDbWriteObject(db.get(), objectId, memory.get(), 0, size);
    }
    if (status == notes::NOERROR) {
        notes::FILEOBJECT file;
        file.Header.ObjectType = notes::OBJECT_FILE;
        file.Header.RRV = objectId;
        file.FileNameLength = static_cast<notes::WORD>(part.sNewAttachment.size());
        file.HostType = notes::HOST_STREAM;
        file.CompressionType = notes::COMPRESS_NONE;
        file.FileSize = size;
        // The value is the FILEOBJECT followed by the name with no terminator; ODSWrite leaves
        // `dst` just past the header, where the name is copied.
        std::vector<notes::BYTE> value(notes::ODSLengthOf<notes::FILEOBJECT>() +
                                       part.sNewAttachment.size());
        notes::BYTE* dst = value.data();
        status = notes::ODSWrite(dst, value.data() + value.size(), file);
        if (status == notes::NOERROR) {
            std::memcpy(dst, part.sNewAttachment.data(), part.sNewAttachment.size());
            status = notes::NSFItemAppend(note, notes::ITEM_SIGN, "$FILE", 5, notes::TYPE_OBJECT,
                                          value.data(), static_cast<notes::DWORD>(value.size()));
        }
    }
    if (status != notes::NOERROR) {
        LogLine(1, "ParseHTMLImages -Failed to write image to DBOBJECT!", 0, status);
        notes::NSFDbFreeObject(db.get(), objectId);
    }
    return status;
}

// A message written without MIME fields (a script's, an old client's)
// gets the "MIME-Version" field that the Content-Type it now carries needs
// (RFC 2045), in the root part's header, where the export puts the top
// entity's MIME fields.
void DeclareMimeVersion(notes::NOTEHANDLE note, MimeParts& parts) {
    // A note that already has a MIME_Version item has its MIME fields, so nothing is added.
    if (notes::NSFItemInfo(note, "MIME_Version", 0, nullptr, nullptr, nullptr, nullptr) ==
        notes::NOERROR) {
        return;
    }
    icu::UnicodeString header;
    icu::UnicodeString version;
    // A root part whose header already holds the field is also left alone.
    if (parts.GetNumberOfParts() == 0 || !parts.GetHeader(1, header) ||
        FieldValue(header, u"MIME-Version", version)) {
        return;
    }
    const MIMESTRUCT* part = parts.GetMimeStruct(1);
    const notes::MIME_PART old = part->Header();
    const auto* data = reinterpret_cast<const char*>(part->Data());
    // The field is put in front of the root part's headers, with boundary and body bytes kept as
    // they are: "MIME-Version: 1.0\r\n" makes the headers 19 bytes longer.
    const std::string headers =
        "MIME-Version: 1.0\r\n" + std::string(data + old.wBoundaryLen, old.wHeadersLen);
    const std::vector<notes::BYTE> rebuilt = BuildHostMimePart(
        old, {data, old.wBoundaryLen}, headers,
        {data + old.wBoundaryLen + old.wHeadersLen,
         static_cast<std::size_t>(old.wByteCount - old.wBoundaryLen - old.wHeadersLen)});
    // An empty result leaves the root part as it was.
    if (!rebuilt.empty()) {
        parts.ReallocMimePart(1, rebuilt.data(), rebuilt.size());
    }
}

// Inserts the HTML signature, then the plain-text one, each from its file or from its signature
// field as the options choose. Each kind is framed by StartPlacement and ReportPlacement, so an
// observer gets a report for each kind even when the message has no text of that kind. An
// exception in one kind flags the error but the other kind still runs; DOMIMEFIELD then returns
// kError from the flag.
void InsertSignatures(const SignatureInsert& insert, const SignatureItemLocations& locations,
                      MimeStructureInfo& info, MimeParts& parts) {
    const CollectionDocumentOptions& options = insert.collection->CurrentOptions();
    PipelineObserver* observer = ObserverOf(insert.state);
    StartPlacement(insert.merge.placement, SignaturePlacement::kHtml, info.bHtml);
    if (info.bHtml) {
        try {
            if (options.use_html_file) {
                DDoHtmlFileInsert(insert, info, parts, locations[kErizaVavHTMLFile], true);
            } else {
                // For HTML, `text_only` decides which field's content goes in.
                const SignatureField field =
                    insert.collection->text_only ? kErizaVavMimeText : kErizaVavMimeCopy;
                DoNotesHTMLInsert(insert, info, parts, locations[field], SignatureFieldName(field),
                                  true);
            }
        } catch (const std::exception&) {
            LogException(__LINE__);
            parts.SetError();
        }
    }
    ReportPlacement(observer, insert.merge.placement);
    StartPlacement(insert.merge.placement, SignaturePlacement::kPlain, info.bPlain);
    if (info.bPlain) {
        try {
            if (options.use_plain_text_file) {
                DDoHtmlFileInsert(insert, info, parts, locations[kErizaVavPlainTextFile], false);
            } else {
                DoNotesHTMLInsert(insert, info, parts, locations[kErizaVavMimePlain],
                                  SignatureFieldName(kErizaVavMimePlain), false);
            }
        } catch (const std::exception&) {
            LogException(__LINE__);
            parts.SetError();
        }
    }
    ReportPlacement(observer, insert.merge.placement);
}

}  // namespace

// Walks every `body` item in order and adds one part per item, skipping each value's two-byte type
// word. A missing first item, or one that is not MIME, returns with no parts and no error flag.
// Running out of items is the normal end, whereas a non-MIME item after MIME parts is an error,
// since the parts would be incomplete.
void CopyEmailDetails(notes::NOTEHANDLE note, MimeStructureInfo& info, MimeParts& parts) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    notes::STATUS status = notes::NSFItemInfo(note, "body", 0, &item, &type, &value, &length);
    if (status != notes::NOERROR) {
        LogLine(0, "CopyEmailDetails-Failed", 0, status);
        return;
    }
    if (type != notes::TYPE_MIME_PART) {
        LogLine(0, "CopyEmailDetails-Failed - not a MIME PART field", 0, 0);
        return;
    }
    for (;;) {
        {
            notes::LockedBlock block(value);
            if (block.get() == nullptr || length < 2) {
                LogLine(1, "CopyEmailDetails-NULL POINTER TO BLOCKID", 0, 0);
                parts.SetError();
                break;
            }
            try {
                CopyOnePart(note, info, parts, block.bytes() + 2, length - 2);
            } catch (const std::exception&) {
                LogException(__LINE__);
                parts.SetError();
            }
        }
        // The loop stops at the first part that flagged an error; the caller then abandons the
        // message.
        if (parts.HasError()) {
            LogLine(0, "CopyEmailDetails-Error Detected - finishing", 0, 0);
            break;
        }
        status = notes::NSFItemInfoNext(note, item, "body", 0, &item, &type, &value, &length);
        if (status != notes::NOERROR) {
            LogLine(0, "CopyEmailDetails-NExt Item Not Found error.", 0, 0);
            break;
        }
        if (type != notes::TYPE_MIME_PART) {
            LogLine(1, "CopyEmailDetails-NExt Item is NON MIME field - unable to continue.", 0, 0);
            parts.SetError();
            break;
        }
    }
}

// Tries each `$FILE` item in turn until GetDBObect2 finds the one named `fileName`, filling `data`
// and `objectId`. It returns false when none matches.
bool GetDBObjectData(notes::NOTEHANDLE note, MimeStructureInfo& info, const std::string& fileName,
                     std::vector<notes::BYTE>& data, notes::DWORD& objectId) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    notes::STATUS status = notes::NSFItemInfo(note, "$FILE", 0, &item, &type, &value, &length);
    if (status != notes::NOERROR) {
        LogLine(1, "GetDBObjectData-Failed to get $File Field", 0, status);
        return false;
    }
    while (status == notes::NOERROR) {
        if (GetDBObect2(note, info, fileName, value, length, data, objectId)) {
            return true;
        }
        status = notes::NSFItemInfoNext(note, item, "$FILE", 0, &item, &type, &value, &length);
    }
    // Status bits above the low 14 are masked off before the compare; running out of items or
    // finding none is not logged, any other status is.
    if ((status & 0x3FFF) != kNoMoreItems && status != notes::ERR_ITEM_NOT_FOUND) {
        LogLine(1, "GetDBObjectData-Requested data in file '%s' but not found", 0, status,
                fileName.c_str());
    }
    return false;
}

// Opens the database that holds object `objectId` into `db` and returns its size. The note's own
// database is tried first. If the object is not there, the mail file named in Path_Info is tried,
// and on success its path is kept in `info` for WriteObject. `db` is reset on each failed attempt,
// so a false result leaves no open handle.
bool GetRRVDatabase(notes::NOTEHANDLE note, MimeStructureInfo& info, notes::DWORD objectId,
                    notes::WORD objectType, notes::DatabaseGuard& db, notes::DWORD& size) {
    notes::NOTE_INFO noteInfo;
    notes::STATUS status = notes::NSFNoteGetInfo(note, &noteInfo);
    if (status == notes::NOERROR) {
        status = notes::NSFDbReopen(noteInfo.Db, db.out());
    }
    if (status != notes::NOERROR) {
        LogLine(1, "GetRRVDatabase-Failed to repoen mail.box db", 0, status);
        return false;
    }
    if (notes::NSFDbGetObjectSize(db.get(), objectId, objectType, &size, nullptr, nullptr) ==
        notes::NOERROR) {
        return true;
    }
    db.reset();
    char path[1024] = {};
    // NSFItemGetText returns the text's length, so 0 means the item is missing or empty.
    if (notes::NSFItemGetText(note, "Path_Info", path, sizeof path) == 0) {
        LogLine(1, "GetRRVDatabase-Failed to get PATH_INFO field", 0, 0);
        return false;
    }
    std::string text(path);
    const std::size_t nsf = text.find(".nsf");
    if (nsf == std::string::npos) {
        LogLine(1, "GetRRVDatabase-Failed to find the '.nsf' PATH_INFO field - %s", 0, 0, path);
        return false;
    }
    // Everything after ".nsf" is dropped and a leading slash removed: "/mail/box.nsf/x" becomes
    // "mail/box.nsf".
    text.resize(nsf + 4);
    if (!text.empty() && text.front() == '/') {
        text.erase(0, 1);
    }
    DSUnicodeString mailFile;
    mailFile.setLMBCSString(text.c_str());
    status = notes::NSFDbOpen(mailFile.getNativeString(), db.out());
    if (status != notes::NOERROR) {
        LogLine(1, "GetRRVDatabase-Failed to open users mail file %s", 0, status, text.c_str());
        return false;
    }
    if (notes::NSFDbGetObjectSize(db.get(), objectId, objectType, &size, nullptr, nullptr) ==
        notes::NOERROR) {
        info.MailFilePath = mailFile;
        return true;
    }
    LogLine(1, "GetRRVDatabase-Failed to find the RRV in mail.box and the users mailfile-%s", 0, 0,
            text.c_str());
    db.reset();
    return false;
}

// Deletes every `body` item and appends each part again, in order, as a new item. With no parts
// the body is only deleted and the result is true. A part that fails to be written is logged and
// makes the result false, but later parts are still written.
bool WriteMimeParts(notes::NOTEHANDLE note, const MimeStructureInfo& info, MimeParts& parts) {
    bool result = true;
    notes::NSFItemDelete(note, "body", 0);
    if (parts.GetNumberOfParts() == 0) {
        LogLine(0, "DOMIMEFIELD-No Items to add back", 0, 0);
        return result;
    }
    const std::size_t canonical = notes::ODSLengthOf<notes::MIME_PART>();
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr) {
            result = false;
            continue;
        }
        notes::MIME_PART header = part->Header();
        const notes::BYTE* data = part->Data();
        const std::size_t count = header.wByteCount;
        // Every part's bytes end a line: the next boundary line must start
        // at the beginning of one.
        const bool addLineEnd = !IsObjectPart(header) && count >= 1 && count + 2 <= 0xFFFF &&
                                !(count >= 2 && data[count - 2] == '\r') && data[count - 1] != '\n';
        if (addLineEnd) {
            LogLine(0, "DOMIMEFIELD-Detected missing CRLF", 0, 0);
            header.wByteCount = static_cast<notes::WORD>(count + 2);
        }
        // The buffer has 24 spare zero bytes; only the header plus wByteCount bytes are passed to
        // NSFItemAppend.
        std::vector<notes::BYTE> value(canonical + header.wByteCount + 24);
        notes::BYTE* dst = value.data();
        notes::ODSWrite(dst, value.data() + value.size(), header);
        std::memcpy(dst, data, count);
        if (addLineEnd) {
            dst[count] = '\r';
            dst[count + 1] = '\n';
        }
        LogLine(0, "DOMIMEFIELD-AddingItem %lu with size %lu", 0, 0, static_cast<unsigned long>(i),
                static_cast<unsigned long>(header.wByteCount));
        notes::STATUS status =
            notes::NSFItemAppend(note, 0, "body", 4, notes::TYPE_MIME_PART, value.data(),
                                 static_cast<notes::DWORD>(canonical + header.wByteCount));
        if (status != notes::NOERROR) {
            LogLine(1, "DoMimeField: NSFItemAppend Failed", 0, status);
        } else if (part->dwObjectID != 0) {
            status = WriteObject(note, info, *part);
        } else if (!part->sNewAttachment.empty()) {
            status = WriteFileAttachment(note, *part);
        }
        if (status != notes::NOERROR) {
            LogLine(1, "DOMIMEFIELD-AddingItem %lu-Failed to add item:", 0, status,
                    static_cast<unsigned long>(i));
            result = false;
        }
    }
    return result;
}

// Loads the parts, refuses flagged or signed/encrypted messages, gives the parts their structure,
// inserts the signatures, applies the modifier and writes back only when something changed. Every
// error return comes before WriteMimeParts, so the note's items are untouched when kError is
// returned from them.
MimeOutcome DOMIMEFIELD(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                        notes::NOTEHANDLE config_note, RichTextCopyState& state,
                        const SignatureItemLocations& locations,
                        ConfigurationCollection& collection) {
    constexpr MimeOutcome kError{MimeResult::kError, ""};
    MimeParts parts;
    MimeStructureInfo info;
    parts.SetModifier(state.modifier, state.lookups);

    try {
        CopyEmailDetails(note, info, parts);
    } catch (const std::exception&) {
        LogException(__LINE__);
        return kError;
    }
    if (parts.HasError()) {
        LogLine(
            1, "An Error has been detected processing a MIME Email(PostCopy) - signature not added",
            0, 0);
        return kError;
    }
    // A signed or encrypted message's bytes are what its signature covers
    // or its recipient decrypts: it goes as it came (the pipeline unsigns a
    // message first where the configuration allows it). Signed content
    // further down (an attached signed file) is only an attachment.
    if (HasSignedOrEncryptedContent(parts)) {
        return {MimeResult::kNotSignable, "signed or encrypted body"};
    }

    const CollectionDocumentOptions& options = collection.CurrentOptions();
    try {
        // A related container comes only with a picture, around the part
        // that takes it (mime_images.h): HasRelated adds none by itself.
        if (!Configure(parts, info, false, options.has_mixed, collection.convert_plain_to_html)) {
            // A false result from Configure is only logged; the run stops only when the parts
            // carry the error flag, checked after the try.
            LogLine(1,
                    "An Error has been detected processing a MIME Email(PostConfigure1) - "
                    "signature not added",
                    0, 0);
        }
    } catch (const std::exception&) {
        LogException(__LINE__);
        return kError;
    }
    if (parts.HasError()) {
        LogLine(1,
                "An Error has been detected processing a MIME Email(PostConfigure2) - signature "
                "not added",
                0, 0);
        return kError;
    }

    // Read once (or kept by the signature cache): the search runs for every
    // text part.
    ReplyMarkerLists read;
    // Markers kept in the state are used as they are; otherwise they are read from the
    // configuration database's metadata, and with no database the lists stay empty.
    const ReplyMarkerLists* markers = state.reply_markers;
    if (markers == nullptr) {
        if (config_db != notes::DBHANDLE::Null) {
            read = ReadReplyMarkerLists(
                [config_db](const char* key) { return GETMETADATA(config_db, key); });
        }
        markers = &read;
    }
    SignatureInsert insert;
    insert.mail = note;
    insert.config_note = config_note;
    insert.state = &state;
    insert.collection = &collection;
    insert.merge.mail = note;
    insert.merge.config_note = config_note;
    insert.merge.markers = markers;
    SignaturePlacement placement;
    // Placement is recorded only when the state has an observer to report it to.
    insert.merge.placement = ObserverOf(&state) != nullptr ? &placement : nullptr;
    InsertSignatures(insert, locations, info, parts);

    LogLine(0, "DOMIMEFIELD-Start", 0, 0);
    // This runs after the insert has set signed_html and signed_plain, so the parts that took a
    // signature are skipped by it; calendar parts follow.
    parts.ApplyModifierToUnsignedText();
    parts.ApplyRegularExpressionToAllParts();
    if (parts.HasError()) {
        LogLine(1, "An Error has been detected processing a MIME Email - signature not added", 0,
                0);
        return kError;
    }
    if (!parts.Changed()) {
        // With neither an HTML nor a plain-text part, the message is not signable; the parts' own
        // refusal reason is given when they have one.
        if (!info.bHtml && !info.bPlain) {
            // No text the user wrote that can take a signature.
            return {MimeResult::kNotSignable,
                    parts.RefusedReason() == nullptr ? "no text part" : parts.RefusedReason()};
        }
        LogLine(0, "DOMIMEFIELD-nothing changed", 0, 0);
        return {MimeResult::kUnchanged, ""};
    }
    // The MIME-Version field is added only when the parts are about to be written.
    DeclareMimeVersion(note, parts);
    const bool result = WriteMimeParts(note, info, parts);
    LogLine(0, "DOMIMEFIELD-End", 0, 0);
    // signature_inserted is true when either kind of signature went into a part.
    return result ? MimeOutcome{MimeResult::kChanged, "",
                                parts.signed_html != 0 || parts.signed_plain != 0}
                  : kError;
}

// The modifier's rules alone, with no Configure and no signature insert; a null modifier returns
// the default outcome, kUnchanged, without reading the note.
MimeOutcome ApplyModifierToMimeBody(notes::NOTEHANDLE note, const EmailModifier* modifier,
                                    LookupContext* lookups) {
    constexpr MimeOutcome kError{MimeResult::kError, ""};
    if (modifier == nullptr) {
        return {};
    }
    MimeParts parts;
    MimeStructureInfo info;
    parts.SetModifier(modifier, lookups);
    try {
        CopyEmailDetails(note, info, parts);
        if (parts.HasError()) {
            return kError;
        }
        if (HasSignedOrEncryptedContent(parts)) {
            return {MimeResult::kNotSignable, "signed or encrypted body"};
        }
        parts.ApplyModifierToUnsignedText();
        parts.ApplyRegularExpressionToAllParts();
    } catch (const std::exception&) {
        LogException(__LINE__);
        return kError;
    }
    if (parts.HasError()) {
        return kError;
    }
    // Nothing is written when no rule changed a part, so the note keeps its items.
    if (!parts.Changed()) {
        return {};
    }
    DeclareMimeVersion(note, parts);
    return WriteMimeParts(note, info, parts) ? MimeOutcome{MimeResult::kChanged, ""} : kError;
}

}  // namespace zodo
