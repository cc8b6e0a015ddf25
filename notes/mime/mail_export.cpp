// The outbound conversion of a mail note (see mail_export.h).
#include "notes/mime/mail_export.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "codec/quoted_printable.h"
#include "notes/mime/attachments.h"
#include "notes/mime/note_items.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/serializer.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/richtext.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace notes::mime {

namespace {

// The text of a rich-text stream: a paragraph starts a new line, a NUL
// inside a text run is a line break.
STATUS RichTextLines(std::string_view stream, std::string* text, bool* first_paragraph) {
    CDRecordWalker walker(reinterpret_cast<const BYTE*>(stream.data()), DWORD(stream.size()));
    CDRecord record;
    while (walker.Next(record)) {
        if (record.signature == BYTE(SIG_CD_PARAGRAPH) && record.form == CDHeaderForm::Byte) {
            if (!*first_paragraph) {
                *text += '\n';
            }
            *first_paragraph = false;
        } else if (record.signature == SIG_CD_TEXT && record.form == CDHeaderForm::Word) {
            const DWORD header = ODSLengthOf<CDTEXT>();
            if (record.length < header) {
                return ERR_ODS;
            }
            std::string_view run(reinterpret_cast<const char*>(record.record + header),
                                 record.length - header);
            for (char c : FromLmbcs(run)) {
                *text += c == '\0' ? '\n' : c;
            }
        }
    }
    return walker.status();
}

// The body text (UTF-8, '\n' line ends) of a note without MIME parts.
STATUS BodyText(NOTEHANDLE note, std::string* text) {
    BLOCKID item;
    BLOCKID block;
    DWORD length = 0;
    WORD type = 0;
    STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &block, &length);
    bool first_paragraph = true;
    while (s == NOERROR) {
        RawValue value;
        {
            LockedBlock locked(block);
            if (locked.get() == nullptr) {
                return ERR_ODS;
            }
            value.assign(locked.bytes(), locked.bytes() + length);
        }
        if (type == TYPE_COMPOSITE) {
            const STATUS r = RichTextLines(
                std::string_view(reinterpret_cast<const char*>(value.data()) + 2, length - 2), text,
                &first_paragraph);
            if (r != NOERROR) {
                return r;
            }
        } else {
            std::vector<std::string> entries;
            if (ReadTextListValue(value.data(), value.size(), &entries)) {
                for (const std::string& e : entries) {
                    *text += (text->empty() ? "" : "\n") + FromLmbcs(e);
                }
            }
        }
        const BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, "Body", 0, &item, &type, &block, &length);
    }
    return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

std::string EncodeBody(const std::string& text, bool* quoted_printable) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (true) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nl + 1);
    }
    bool clean = true;
    for (std::string_view line : lines) {
        clean = clean && line.size() <= kMaxLine;
        for (char c : line) {
            clean = clean && BYTE(c) < 0x80 && c != '\0' && c != '\r';
        }
    }
    *quoted_printable = !clean;
    std::string out;
    for (std::string_view line : lines) {
        out += (clean ? std::string(line) : codec::QuotedPrintableEncode(line)) + "\r\n";
    }
    return out;
}

STATUS ExportPlain(DBHANDLE db, NOTEHANDLE note, std::string& out) {
    std::string body;
    STATUS s = BodyText(note, &body);
    if (s != NOERROR) {
        return s;
    }
    bool quoted_printable = false;
    Part part;
    part.content = EncodeBody(body, &quoted_printable);
    part.headers =
        std::string("Content-Type: text/plain; charset=UTF-8\r\n") +
        "Content-Transfer-Encoding: " + (quoted_printable ? "quoted-printable" : "7bit") +
        "\r\n\r\n";
    part.flags = MIME_PART_HAS_HEADERS;
    ParsedMessage m;
    m.fields = ComposeHeaderFields(note, {"Content-Type", "Content-Transfer-Encoding"});
    m.parts.push_back(std::move(part));
    s = AddUnreferencedAttachments(db, note, {}, m);
    if (s != NOERROR) {
        return s;
    }
    out = SerializeMessage(m);
    return NOERROR;
}

STATUS CopyItem(WORD, WORD flags, const char* name, WORD name_length, const void* value,
                DWORD value_length, void* context) {
    const auto* v = static_cast<const BYTE*>(value);
    return NSFItemAppend(*static_cast<NOTEHANDLE*>(context), flags, name, name_length,
                         ValueType(v, value_length), v + 2, value_length - 2);
}

STATUS CollectObjects(WORD, WORD, const char* name, WORD name_length, const void* value,
                      DWORD value_length, void* context) {
    const auto* v = static_cast<const BYTE*>(value);
    if (std::string_view(name, name_length) != "$FILE" ||
        ValueType(v, value_length) != TYPE_OBJECT) {
        return NOERROR;
    }
    const BYTE* p = v + 2;
    FILEOBJECT fo;
    if (ODSRead(p, v + value_length, fo) == NOERROR) {
        static_cast<std::vector<DWORD>*>(context)->push_back(fo.Header.RRV);
    }
    return NOERROR;
}

// A rich-text note through the converter, on an unsaved copy. `converted`
// is false when the converter would not or could not convert it.
STATUS ExportRichText(DBHANDLE db, NOTEHANDLE note, std::string& out, bool* converted) {
    *converted = false;
    NoteGuard copy;
    STATUS s = NSFNoteCreate(db, copy.out());
    if (s != NOERROR) {
        return s;
    }
    NOTEHANDLE target = copy.get();
    s = NSFItemScan(note, CopyItem, &target);
    if (s != NOERROR) {
        return s;
    }
    std::vector<DWORD> before;
    NSFItemScan(copy.get(), CollectObjects, &before);
    if (MIMEConvertCDParts(copy.get(), false, false, CCHANDLE::Null) != NOERROR) {
        return NOERROR;
    }
    *converted = true;
    s = ExportMessage(db, copy.get(), out);
    // The copy is never saved: the objects the conversion stored for it
    // would be left over in the database.
    std::vector<DWORD> after;
    NSFItemScan(copy.get(), CollectObjects, &after);
    for (DWORD id : after) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            NSFDbFreeObject(db, id);
        }
    }
    return s;
}

}  // namespace

STATUS ExportMailNote(DBHANDLE db, NOTEHANDLE note, std::string& out) {
    WORD type = 0;
    if (NSFItemInfo(note, "body", 0, nullptr, &type, nullptr, nullptr) == NOERROR) {
        if (type == TYPE_MIME_PART) {
            return ExportMessage(db, note, out);
        }
        if (type == TYPE_COMPOSITE) {
            bool converted = false;
            const STATUS s = ExportRichText(db, note, out, &converted);
            if (s != NOERROR || converted) {
                return s;
            }
        }
    }
    return ExportPlain(db, note, out);
}

}  // namespace notes::mime
