// Signed and encrypted mail (see signed_mail.h) and NSFNoteUnsign.
#include "notes/mime/signed_mail.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "notes/mime/header_syntax.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"

namespace notes {

namespace mime {

namespace {

std::optional<ContentType> TopType(const std::vector<Part>& parts) {
    if (parts.empty()) {
        return std::nullopt;
    }
    for (const HeaderField& f : SplitHeaderBytes(parts.front().headers).fields) {
        if (EqualsIgnoreCase(f.name, "Content-Type")) {
            return ParseContentType(Unfold(f.Value()));
        }
    }
    return std::nullopt;
}

// Whether a part's boundary is the delimiter line of boundary `b`
// (transport padding allowed); `close` tells the close delimiter.
bool IsDelimiterOf(const std::string& line, const std::string& b, bool* close) {
    std::string_view l(line);
    while (!l.empty() &&
           (l.back() == '\r' || l.back() == '\n' || l.back() == ' ' || l.back() == '\t')) {
        l.remove_suffix(1);
    }
    const std::string open = "--" + b;
    *close = l == open + "--";
    return *close || l == open;
}

}  // namespace

WORD SecurityOf(const std::vector<Part>& parts) {
    const std::optional<ContentType> type = TopType(parts);
    if (!type) {
        return 0;
    }
    if (type->type == "multipart") {
        return type->subtype == "signed"      ? NOTE_FLAG_SIGNED
               : type->subtype == "encrypted" ? NOTE_FLAG_SEALED
                                              : 0;
    }
    if (type->type == "application" &&
        (type->subtype == "pkcs7-mime" || type->subtype == "x-pkcs7-mime")) {
        const std::string* smime = type->Param("smime-type");
        if (smime != nullptr && EqualsIgnoreCase(*smime, "signed-data")) {
            return NOTE_FLAG_SIGNED;
        }
        if (smime == nullptr || EqualsIgnoreCase(*smime, "enveloped-data") ||
            EqualsIgnoreCase(*smime, "authEnveloped-data")) {
            return NOTE_FLAG_SEALED;
        }
    }
    return 0;
}

bool UnwrapSigned(std::vector<Part>& parts, std::vector<Part>* dropped) {
    const std::optional<ContentType> type = TopType(parts);
    if (!type || type->type != "multipart" || type->subtype != "signed" ||
        parts.front().type != MIME_PART_PROLOG || type->Param("boundary") == nullptr) {
        return false;
    }
    const std::string& b = *type->Param("boundary");
    bool close = false;
    if (parts.size() < 3 || !IsDelimiterOf(parts[1].boundary, b, &close) || close) {
        return false;
    }
    std::size_t end = 2;
    while (end < parts.size() && !IsDelimiterOf(parts[end].boundary, b, &close)) {
        ++end;
    }
    if (end == parts.size()) {
        return false;
    }
    std::vector<Part> content(std::make_move_iterator(parts.begin() + 1),
                              std::make_move_iterator(parts.begin() + std::ptrdiff_t(end)));
    content.front().boundary.clear();
    content.front().flags &= ~DWORD(MIME_PART_HAS_BOUNDARY);
    if (dropped != nullptr) {
        dropped->clear();
        dropped->push_back(std::move(parts.front()));
        for (std::size_t i = end; i < parts.size(); ++i) {
            dropped->push_back(std::move(parts[i]));
        }
    }
    parts = std::move(content);
    return true;
}

namespace {

struct FileItem {
    WORD flags = 0;
    RawValue value;
    std::string name;
    DWORD object = 0;
};

STATUS CollectFiles(WORD, WORD flags, const char* name, WORD name_length, const void* value,
                    DWORD value_length, void* context) {
    if (!EqualsIgnoreCase(std::string_view(name, name_length), kFileItem)) {
        return NOERROR;
    }
    FileItem file;
    file.flags = flags;
    const auto* v = static_cast<const BYTE*>(value);
    file.value.assign(v, v + value_length);
    const BYTE* p = v + 2;
    FILEOBJECT fo;
    if (ValueType(v, value_length) == TYPE_OBJECT && ODSRead(p, v + value_length, fo) == NOERROR &&
        std::size_t(v + value_length - p) >= fo.FileNameLength) {
        file.name.assign(reinterpret_cast<const char*>(p), fo.FileNameLength);
        file.object = fo.Header.RRV;
    }
    static_cast<std::vector<FileItem>*>(context)->push_back(std::move(file));
    return NOERROR;
}

// Removes the `$FILE` items (and their objects) that held the content of
// parts taken out of the message, keeping the others in their order.
STATUS DropPartObjects(DBHANDLE db, NOTEHANDLE note, const std::vector<Part>& dropped) {
    std::vector<std::string> names;
    for (const Part& p : dropped) {
        if (p.flags & MIME_PART_BODY_IN_DBOBJECT) {
            names.push_back(p.content);
        }
    }
    if (names.empty()) {
        return NOERROR;
    }
    std::vector<FileItem> files;
    STATUS s = NSFItemScan(note, CollectFiles, &files);
    if (s != NOERROR) {
        return s;
    }
    NSFItemDelete(note, kFileItem, WORD(std::strlen(kFileItem)));
    for (const FileItem& f : files) {
        if (std::find(names.begin(), names.end(), f.name) != names.end()) {
            NSFDbFreeObject(db, f.object);
            continue;
        }
        s = NSFItemAppend(note, f.flags, kFileItem, WORD(std::strlen(kFileItem)),
                          ValueType(f.value.data(), f.value.size()), f.value.data() + 2,
                          DWORD(f.value.size() - 2));
        if (s != NOERROR) {
            return s;
        }
    }
    return NOERROR;
}

// Takes the signature off the note's MIME body, when it has one.
STATUS UnwrapBody(DBHANDLE db, NOTEHANDLE note) {
    std::vector<Part> parts;
    STATUS s = ReadBodyPartItems(note, &parts);
    if (ERR(s) == ERR_ITEM_NOT_FOUND || ERR(s) == ERR_WRONG_TYPE) {
        return NOERROR;  // no MIME body: nothing to unwrap
    }
    if (s != NOERROR) {
        return s;
    }
    std::vector<Part> dropped;
    if (!UnwrapSigned(parts, &dropped)) {
        return NOERROR;
    }
    // Encode first, so a failure leaves the body as it was.
    std::vector<std::vector<BYTE>> values;
    for (const Part& p : parts) {
        std::vector<BYTE> encoded;
        const bool object = (p.flags & MIME_PART_BODY_IN_DBOBJECT) != 0;
        s = EncodePartItem(p, object ? std::optional<std::string_view>(p.content) : std::nullopt,
                           encoded);
        if (s != NOERROR) {
            return s;
        }
        values.push_back(std::move(encoded));
    }
    NSFItemDelete(note, kBodyItem, WORD(std::strlen(kBodyItem)));
    for (const auto& v : values) {
        s = NSFItemAppend(note, 0, kBodyItem, WORD(std::strlen(kBodyItem)), TYPE_MIME_PART,
                          v.data() + 2, DWORD(v.size() - 2));
        if (s != NOERROR) {
            return s;
        }
    }
    return DropPartObjects(db, note, dropped);
}

}  // namespace
}  // namespace mime

STATUS NSFNoteUnsign(NOTEHANDLE note) {
    NOTE_INFO info;
    STATUS s = NSFNoteGetInfo(note, &info);
    if (s != NOERROR) {
        return s;
    }
    s = mime::UnwrapBody(info.Db, note);
    if (s != NOERROR) {
        return s;
    }
    NSFItemDelete(note, "$Signature", 10);  // absent is fine
    return NSFNoteSetFlags(note, WORD(info.Flags & ~NOTE_FLAG_SIGNED));
}

}  // namespace notes
