// RFC 822 message <-> note items (see note_mail.h).
#include "notes/mime/note_mail.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "notes/codec/base64.h"
#include "notes/codec/lmbcs.h"
#include "notes/mime/header_items.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/translate.h"

namespace notes::mime {

namespace {

constexpr char kHeaderItem[] = "$RFC822Header";
constexpr char kBodyItem[] = "body";
constexpr char kFileItem[] = "$FILE";

STATUS Append(NOTEHANDLE note, WORD flags, std::string_view name, const RawValue& value) {
    return NSFItemAppend(note, flags, name.data(), WORD(name.size()),
                         value_detail::GetWord(value.data()), value.data() + 2,
                         DWORD(value.size() - 2));
}

STATUS Replace(NOTEHANDLE note, std::string_view name, const RawValue& value) {
    NSFItemDelete(note, name.data(), WORD(name.size()));  // absent is fine
    return Append(note, ITEM_SUMMARY, name, value);
}

void WriteHeaderItems(NOTEHANDLE note, const std::vector<HeaderField>& fields) {
    for (const ItemValue& item : MapHeaderFields(fields)) {
        RawValue value;
        switch (item.kind) {
            case ItemKind::Text:
                value = MakeTextValue(codec::Utf8ToLmbcs(item.texts.at(0)));
                break;
            case ItemKind::TextList: {
                std::vector<std::string> entries;
                for (const std::string& t : item.texts) {
                    entries.push_back(codec::Utf8ToLmbcs(t));
                }
                value = MakeTextListValue(entries);
                break;
            }
            case ItemKind::Time:
                value = MakeTimeValue(item.time);
                break;
        }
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
            MemoryGuard data;
            s = NSFDbReadObject(db, fo.Header.RRV, 0, MAXDWORD, data.out());
            if (s != NOERROR) {
                return s;
            }
            DWORD size = 0;
            OSMemGetSize(data.get(), &size);
            LockedObject locked(data.get());
            if (locked.get() == nullptr && size != 0) {
                return ERR_NO_MEMORY;
            }
            out.assign(reinterpret_cast<const char*>(locked.bytes()), size);
            return NOERROR;
        }
        BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, kFileItem, WORD(std::strlen(kFileItem)), &item, &type,
                            &value, &length);
    }
    return ERR(s) == ERR_ITEM_NOT_FOUND ? ERR_NOT_FOUND : s;
}

// A message field rebuilt from its item's current value when the add-in
// changed that item; the raw field otherwise.
// `at_import` is the mapping of all the message's fields: a field is
// rebuilt only when it is the one its item was made from.
std::string CurrentField(NOTEHANDLE note, const HeaderField& field,
                         const std::vector<ItemValue>& at_import) {
    std::vector<ItemValue> mapped = MapHeaderFields({field});
    if (mapped.empty() || mapped.front().name == "Form" || mapped.front().kind != ItemKind::Text) {
        return field.raw;
    }
    const ItemValue& expected = mapped.front();
    bool source = false;
    for (const ItemValue& it : at_import) {
        source = source || (it.name == expected.name && it.kind == ItemKind::Text &&
                            it.texts == expected.texts);
    }
    if (!source) {
        return field.raw;
    }
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    if (NSFItemInfo(note, expected.name.data(), WORD(expected.name.size()), nullptr, &type, &value,
                    &length) != NOERROR ||
        type != TYPE_TEXT) {
        return field.raw;
    }
    std::string lmbcs;
    {
        LockedBlock locked(value);
        if (locked.get() == nullptr || !ReadTextValue(locked.bytes(), length, &lmbcs)) {
            return field.raw;
        }
    }
    // Compared as stored: text that does not survive the trip to LMBCS
    // (8-bit junk) still counts as unchanged.
    if (lmbcs == codec::Utf8ToLmbcs(expected.texts.at(0))) {
        return field.raw;
    }
    std::string now = codec::LmbcsToUtf8(lmbcs);
    bool ascii = true;
    for (char c : now) {
        ascii = ascii && BYTE(c) < 0x80 && c != '\r' && c != '\n';
    }
    return field.name + ": " + (ascii ? now : "=?UTF-8?B?" + codec::Base64Encode(now) + "?=") +
           "\r\n";
}

}  // namespace

STATUS StorePartObject(DBHANDLE db, NOTEHANDLE note, std::string_view name,
                       std::string_view content) {
    DWORD id = 0;
    STATUS s = NSFDbAllocObject(db, DWORD(content.size()), NOTE_CLASS_DOCUMENT, 0, &id);
    if (s != NOERROR) {
        return s;
    }
    MemoryGuard memory;
    s = OSMemAlloc(0, DWORD(content.size()), memory.out());
    if (s == NOERROR) {
        LockedObject locked(memory.get());
        if (locked.get() == nullptr) {
            s = ERR_NO_MEMORY;
        } else {
            std::memcpy(locked.get(), content.data(), content.size());
        }
    }
    if (s == NOERROR) {
        s = NSFDbWriteObject(db, id, memory.get(), 0, DWORD(content.size()));
    }
    if (s == NOERROR) {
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
    }
    if (s != NOERROR) {
        NSFDbFreeObject(db, id);
    }
    return s;
}

STATUS ImportMessage(DBHANDLE db, NOTEHANDLE note, std::string_view rfc822, unsigned* defects,
                     const Limits& limits) {
    ParsedMessage m = ParseMessage(rfc822, limits);
    if (defects != nullptr) {
        *defects = m.defects;
    }
    WriteHeaderItems(note, m.fields);

    std::vector<std::string> order;
    for (const HeaderField& f : m.fields) {
        order.push_back(f.kind == FieldKind::Message ? "F" + f.raw : "S" + f.name);
    }
    STATUS s = Replace(note, kHeaderItem, MakeTextListValue(order));
    if (s != NOERROR) {
        return s;
    }
    for (std::size_t i = 0; i < m.parts.size(); ++i) {
        const Part& part = m.parts[i];
        std::vector<BYTE> value;
        if (FitsInline(part)) {
            s = EncodePartItem(part, std::nullopt, value);
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "ATT%05zu.mim", i + 1);
            s = StorePartObject(db, note, name, part.content);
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
    BLOCKID item;
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    STATUS s =
        NSFItemInfo(note, kBodyItem, WORD(std::strlen(kBodyItem)), &item, &type, &value, &length);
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
        if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
            std::string content;
            s = ReadObject(db, note, part.content, content);
            if (s != NOERROR) {
                return s;
            }
            part.content = std::move(content);
            part.flags &= ~DWORD(MIME_PART_BODY_IN_DBOBJECT);
        }
        m.parts.push_back(std::move(part));
        BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, kBodyItem, WORD(std::strlen(kBodyItem)), &item, &type,
                            &value, &length);
    }
    if (ERR(s) != ERR_ITEM_NOT_FOUND) {
        return s;
    }

    std::vector<std::string> order;
    if (NSFItemInfo(note, kHeaderItem, WORD(std::strlen(kHeaderItem)), nullptr, &type, &value,
                    &length) == NOERROR) {
        LockedBlock locked(value);
        if (locked.get() == nullptr || !ReadTextListValue(locked.bytes(), length, &order)) {
            order.clear();
        }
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
            f.raw = f.name.empty() ? f.raw : CurrentField(note, f, at_import);
        }
        m.fields.push_back(std::move(f));
    }
    out = SerializeMessage(m);
    return NOERROR;
}

}  // namespace notes::mime
