// RFC 822 message <-> note items (see note_mail.h).
#include "notes/mime/note_mail.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "codec/base64.h"
#include "codec/lmbcs.h"
#include "notes/mime/attachments.h"
#include "notes/mime/binary_parts.h"
#include "notes/mime/header_items.h"
#include "notes/mime/note_items.h"
#include "notes/mime/outbound_headers.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "notes/mime/signed_mail.h"
#include "notes/store/objects.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/translate.h"

namespace notes::mime {

namespace {

constexpr char kHeaderItem[] = "$RFC822Header";

STATUS Append(NOTEHANDLE note, WORD flags, std::string_view name, const RawValue& value) {
    return NSFItemAppend(note, flags, name.data(), WORD(name.size()),
                         value_detail::GetWord(value.data()), value.data() + 2,
                         DWORD(value.size() - 2));
}

STATUS Replace(NOTEHANDLE note, std::string_view name, const RawValue& value) {
    NSFItemDelete(note, name.data(), WORD(name.size()));  // absent is fine
    return Append(note, ITEM_SUMMARY, name, value);
}

// An item's value as the importer writes it.
RawValue StoredValue(const ItemValue& item) {
    switch (item.kind) {
        case ItemKind::Text:
            return MakeTextValue(ToLmbcs(item.texts.at(0)));
        case ItemKind::TextList: {
            std::vector<std::string> entries;
            for (const std::string& t : item.texts) {
                entries.push_back(ToLmbcs(t));
            }
            return MakeTextListValue(entries);
        }
        case ItemKind::Time:
            break;
    }
    return MakeTimeValue(item.time);
}

void WriteHeaderItems(NOTEHANDLE note, const std::vector<HeaderField>& fields) {
    for (const ItemValue& item : MapHeaderFields(fields)) {
        const RawValue value = StoredValue(item);
        // Header items are derived data; one that does not fit the item
        // limit is left out rather than failing the message.
        if (value.size() <= 2 + 65535) {
            Replace(note, item.name, value);
        }
    }
}

// The content of the object that the `$FILE` item named `name` describes.
STATUS ReadObject(DBHANDLE db, NOTEHANDLE note, std::string_view name, std::string& out) {
    BLOCKID item;
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    STATUS s =
        NSFItemInfo(note, kFileItem, WORD(std::strlen(kFileItem)), &item, &type, &value, &length);
    while (s == NOERROR) {
        FILEOBJECT fo;
        bool match = false;
        {
            LockedBlock locked(value);
            if (locked.get() != nullptr && type == TYPE_OBJECT && length >= 2) {
                const BYTE* p = locked.bytes() + 2;
                const BYTE* end = locked.bytes() + length;
                if (ODSRead(p, end, fo) == NOERROR && std::size_t(end - p) >= fo.FileNameLength) {
                    match = std::string_view(reinterpret_cast<const char*>(p), fo.FileNameLength) ==
                            name;
                }
            }
        }
        if (match) {
            return store::ReadObjectBytes(db, fo.Header.RRV, &out);
        }
        BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, kFileItem, WORD(std::strlen(kFileItem)), &item, &type,
                            &value, &length);
    }
    return ERR(s) == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : s;
}

bool SameItem(const ItemValue& a, const ItemValue& b) {
    return a.name == b.name && a.kind == b.kind && a.texts == b.texts &&
           (a.kind != ItemKind::Time || a.time == b.time);
}

// A message field rebuilt from its items' current values when the add-in
// changed one of the items made from exactly that field (outbound_headers.h
// composes the value); the raw field otherwise. `at_import` is the mapping
// of all the message's fields: a field counts as an item's source only
// when the item holds what this field alone gives.
std::string CurrentField(NOTEHANDLE note, const HeaderField& field,
                         const std::vector<ItemValue>& at_import) {
    const std::vector<ItemValue> mapped = MapHeaderFields({field});
    bool changed = false;
    const ItemValue* single_text = nullptr;
    for (const ItemValue& expected : mapped) {
        // Items every message gets, or that another field feeds as well.
        if (expected.name == "Form" || expected.name == "Recipients" ||
            (expected.name == "Principal" && !EqualsIgnoreCase(field.name, "Sender"))) {
            continue;
        }
        bool source = false;
        for (const ItemValue& it : at_import) {
            source = source || SameItem(it, expected);
        }
        if (!source) {
            continue;
        }
        WORD type = 0;
        RawValue now;
        // A deleted item leaves its field as it came: only changed values
        // are written back.
        if (ReadFirstValue(note, expected.name, &type, &now)) {
            // Compared as stored: text that does not survive the trip to
            // LMBCS (8-bit junk) still counts as unchanged.
            changed = changed || now != StoredValue(expected);
        }
        if (expected.kind == ItemKind::Text && single_text == nullptr) {
            single_text = &expected;
        }
    }
    if (!changed) {
        return field.raw;
    }
    std::optional<std::string> value = ComposeFieldValue(note, field.name);
    if (!value && single_text != nullptr) {
        const std::vector<std::string> texts = ReadTexts(note, single_text->name);
        value = texts.empty() ? std::string() : EncodeUnstructured(texts.front());
    }
    return value ? field.name + ": " + *value + "\r\n" : field.raw;
}

// The `body` items as parts, object content read back. `object_names`
// receives the names of the `$FILE` items that hold part content.
STATUS ReadParts(DBHANDLE db, NOTEHANDLE note, std::vector<Part>* parts,
                 std::vector<std::string>* object_names, std::vector<bool>* from_object) {
    STATUS s = ReadBodyPartItems(note, parts);
    if (s != NOERROR) {
        return s;
    }
    for (Part& part : *parts) {
        from_object->push_back((part.flags & MIME_PART_BODY_IN_DBOBJECT) != 0);
        if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
            std::string content;
            s = ReadObject(db, note, part.content, content);
            if (s != NOERROR) {
                return s;
            }
            object_names->push_back(part.content);
            part.content = std::move(content);
            part.flags &= ~DWORD(MIME_PART_BODY_IN_DBOBJECT);
        }
    }
    return NOERROR;
}

// The top-level fields from `$RFC822Header`, changed items written back,
// blind copies left out. False when the note has no stored header block.
bool StoredHeaderBlock(NOTEHANDLE note, std::vector<HeaderField>* fields) {
    std::vector<std::string> order;
    WORD type = 0;
    RawValue value;
    if (!ReadFirstValue(note, kHeaderItem, &type, &value) ||
        !ReadTextListValue(value.data(), value.size(), &order)) {
        return false;  // an empty list is a block too: mail with no header fields
    }
    std::vector<HeaderField> original;
    for (const std::string& entry : order) {
        if (!entry.empty() && entry[0] == 'F') {
            HeaderField f;
            f.raw = entry.substr(1);
            SplitHeaders split = SplitHeaderBytes(f.raw);
            f.name = split.fields.empty() ? std::string() : split.fields.front().name;
            original.push_back(std::move(f));
        }
    }
    const std::vector<ItemValue> at_import = MapHeaderFields(original);
    std::size_t next_message_field = 0;
    for (const std::string& entry : order) {
        if (entry.empty()) {
            continue;
        }
        HeaderField f;
        if (entry[0] == 'S') {
            f.kind = FieldKind::Mime;
            f.name = entry.substr(1);
        } else {
            f = original[next_message_field++];
            // The outbound conversion never lets a blind copy be seen.
            if (EqualsIgnoreCase(f.name, "Bcc")) {
                continue;
            }
            f.raw = f.name.empty() ? f.raw : CurrentField(note, f, at_import);
        }
        fields->push_back(std::move(f));
    }
    return true;
}

}  // namespace

STATUS StorePartObject(DBHANDLE db, NOTEHANDLE note, std::string_view name,
                       std::string_view content) {
    DWORD id = 0;
    STATUS s = store::StoreObjectBytes(db, content, NOTE_CLASS_DOCUMENT, 0, &id);
    if (s != NOERROR) {
        return s;
    }
    FILEOBJECT fo;
    fo.Header.ObjectType = OBJECT_FILE;
    fo.Header.RRV = id;
    fo.FileNameLength = WORD(name.size());
    fo.HostType = HOST_STREAM;
    fo.CompressionType = COMPRESS_NONE;
    fo.FileSize = DWORD(content.size());
    RawValue value(2 + ODSLength(ODS_FILEOBJECT) + name.size());
    value[0] = BYTE(TYPE_OBJECT & 0xFF);
    value[1] = BYTE(TYPE_OBJECT >> 8);
    BYTE* dst = value.data() + 2;
    s = ODSWrite(dst, value.data() + value.size(), fo);
    std::memcpy(dst, name.data(), name.size());
    if (s == NOERROR) {
        s = Append(note, ITEM_SIGN, kFileItem, value);
    }
    if (s != NOERROR) {
        NSFDbFreeObject(db, id);
    }
    return s;
}

STATUS ImportMessage(DBHANDLE db, NOTEHANDLE note, std::string_view rfc822, unsigned* defects,
                     const Limits& limits) {
    // The parts' content stays in the mail text (or in one normalised copy
    // of it): large content goes from there into its object, so a message
    // costs no copy of its body on the way in.
    std::string normalised;
    MessageSlices m = ParseMessageSlices(rfc822, &normalised, limits);
    if (defects != nullptr) {
        *defects = m.defects;
    }
    WriteHeaderItems(note, m.fields);
    if (!m.parts.empty()) {
        // The top entity's type is all SecurityOf reads.
        const std::vector<Part> top{Part{m.parts.front().part.type,
                                         m.parts.front().part.flags,
                                         {},
                                         m.parts.front().part.headers,
                                         {}}};
        if (const WORD security = SecurityOf(top); security != 0) {
            NOTE_INFO info;
            STATUS s = NSFNoteGetInfo(note, &info);
            if (s == NOERROR) {
                s = NSFNoteSetFlags(note, WORD(info.Flags | security));
            }
            if (s != NOERROR) {
                return s;
            }
        }
    }

    std::vector<std::string> order;
    for (const HeaderField& f : m.fields) {
        order.push_back(f.kind == FieldKind::Message ? "F" + f.raw : "S" + f.name);
    }
    STATUS s = Replace(note, kHeaderItem, MakeTextListValue(order));
    if (s != NOERROR) {
        return s;
    }
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        Part& part = m.parts[i].part;
        const std::string_view content = m.parts[i].content;
        std::vector<BYTE> value;
        if (part.boundary.size() + part.headers.size() + content.size() <= kMaxItemVariableBytes) {
            part.content.assign(content);
            s = EncodePartItem(part, std::nullopt, value);
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "ATT%05zu.mim", i + 1);
            s = StorePartObject(db, note, name, content);
            if (s == NOERROR) {
                s = EncodePartItem(part, std::string_view(name), value);
            }
        }
        if (s == NOERROR) {
            s = NSFItemAppend(note, 0, kBodyItem, WORD(std::strlen(kBodyItem)), TYPE_MIME_PART,
                              value.data() + 2, DWORD(value.size() - 2));
        }
        if (s != NOERROR) {
            return s;
        }
    }
    return NOERROR;
}

STATUS ExportMessage(DBHANDLE db, NOTEHANDLE note, std::string& out) {
    ParsedMessage m;
    std::vector<std::string> object_names;
    std::vector<bool> from_object;
    STATUS s = ReadParts(db, note, &m.parts, &object_names, &from_object);
    if (s != NOERROR) {
        return s;
    }
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        EncodeBinaryPart(m.parts[i], from_object[i]);
    }
    if (!StoredHeaderBlock(note, &m.fields)) {
        std::vector<std::string> present;
        for (const HeaderField& f : SplitHeaderBytes(m.parts.front().headers).fields) {
            present.push_back(f.name);
        }
        m.fields = ComposeHeaderFields(note, present);
    }
    s = AddUnreferencedAttachments(db, note, object_names, m);
    if (s != NOERROR) {
        return s;
    }
    out = SerializeMessage(std::move(m));
    return NOERROR;
}

}  // namespace notes::mime
