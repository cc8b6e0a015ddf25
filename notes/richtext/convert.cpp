// The platform's rich text <-> MIME operations (platform/richtext.h).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/richtext/document.h"
#include "notes/richtext/html.h"
#include "notes/richtext/mime_writer.h"
#include "notes/store/json_items.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/richtext.h"

namespace notes {
namespace {

using richtext::ConvertOptions;

// CollectItem matches this name case-insensitively, while deletion passes it exactly as written.
constexpr const char* kBodyItem = "Body";
constexpr const char* kFontsItem = "$Fonts";
constexpr const char* kFileItem = "$FILE";
// Used when the LKZodoTempDB setting is unreadable or empty.
constexpr const char* kDefaultTempDb = "convert.tmp";

// Conversion controls live in a small table; a handle is its key.
struct ControlTable {
    // One mutex guards both the map and `next`, so issuing a handle and using it never race.
    std::mutex mutex;
    std::map<std::uint32_t, ConvertOptions> controls;
    std::uint32_t next = 1;
};
// A function-local static, built on first use, so every caller shares one table.
ControlTable& Controls() {
    static ControlTable table;
    return table;
}

// Runs `f` on the options while the lock is held and returns f's status. `f` must not call another
// control function, because the mutex is not recursive. An unknown handle gives ERR_INVALID_HANDLE
// without calling `f`.
template <class F>
STATUS WithControls(CCHANDLE handle, F&& f) {
    ControlTable& t = Controls();
    std::lock_guard lock(t.mutex);
    auto it = t.controls.find(static_cast<std::uint32_t>(handle));
    if (it == t.controls.end()) {
        return ERR_INVALID_HANDLE;
    }
    return f(it->second);
}

// Filled by CollectItem during one NSFItemScan of a note.
struct NoteItems {
    std::vector<BYTE> records;  // every Body item's records, in order
    std::string fonts;          // $Fonts records
    bool has_body = false;
    bool body_not_composite = false;
    std::vector<std::vector<BYTE>> files;  // $FILE values
};

// Each value starts with a 2-byte type word, which is stripped for Body and $Fonts. Several Body
// items are joined in scan order, and a later $Fonts replaces an earlier one. $FILE values are
// kept whole, and ReadAttachment skips the word. It always returns NOERROR, so the scan visits
// every item.
STATUS CollectItem(WORD, WORD, const char* name, WORD name_length, const void* value,
                   DWORD value_length, void* context) {
    auto* items = static_cast<NoteItems*>(context);
    const std::string_view n(name, name_length);
    const auto* v = static_cast<const BYTE*>(value);
    auto same = [&](const char* want) {
        return n.size() == std::strlen(want) &&
               std::equal(n.begin(), n.end(), want, [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    const WORD type = ValueType(v, value_length);
    if (same(kBodyItem)) {
        if (type == TYPE_COMPOSITE) {
            items->has_body = true;
            items->records.insert(items->records.end(), v + 2, v + value_length);
        } else {
            items->body_not_composite = true;
        }
    } else if (same(kFontsItem) && type == TYPE_COMPOSITE) {
        items->fonts.assign(reinterpret_cast<const char*>(v) + 2, value_length - 2);
    } else if (same(kFileItem) && type == TYPE_OBJECT) {
        items->files.emplace_back(v, v + value_length);
    }
    return NOERROR;
}

// Takes copies so both sides can be normalised. Backslashes become slashes and ASCII letters are
// lowered, so "Data\Convert.TMP" equals "data/convert.tmp". Relative and absolute spellings are
// not resolved.
bool SamePath(std::string a, std::string b) {
    auto norm = [](std::string& s) {
        std::replace(s.begin(), s.end(), '\\', '/');
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    };
    norm(a);
    norm(b);
    return a == b;
}

// Whether the conversion must go through the scratch database.
bool MustUseTempDb(DBHANDLE db) {
    // Only the exact value 1 turns this on; any other value lets conversion run in place.
    if (OSGetEnvironmentLong("ZodoConvertViaTempDB") != 1) {
        return false;
    }
    char temp[256];
    if (!OSGetEnvironmentString("LKZodoTempDB", temp, sizeof temp) || temp[0] == '\0') {
        std::strcpy(temp, kDefaultTempDb);
    }
    char path[1024] = {};
    // A database whose path cannot be read is treated as not being the scratch one.
    if (NSFDbPathGet(db, path, sizeof path) != NOERROR) {
        return true;
    }
    return !SamePath(path, temp);
}

// The value holds a 2-byte type word, the canonical FILEOBJECT, then FileNameLength bytes of LMBCS
// file name, which is checked against the bytes left in `value`.
STATUS ReadAttachment(DBHANDLE db, const std::vector<BYTE>& value, richtext::Attachment* out) {
    const BYTE* p = value.data() + 2;
    const BYTE* end = value.data() + value.size();
    FILEOBJECT fo;
    STATUS s = ODSRead(p, end, fo);
    if (s != NOERROR) {
        return s;
    }
    if (std::size_t(end - p) < fo.FileNameLength) {
        return ERR_ODS;
    }
    out->name =
        codec::LmbcsToUtf8(std::string_view(reinterpret_cast<const char*>(p), fo.FileNameLength));
    MemoryGuard data;
    // The whole object is requested from offset 0 with the largest DWORD length.
    s = NSFDbReadObject(db, fo.Header.RRV, 0, 0xFFFFFFFFu, data.out());
    if (s != NOERROR) {
        return s;
    }
    DWORD size = 0;
    // The size comes from the returned memory block, not from fo.FileSize.
    s = OSMemGetSize(data.get(), &size);
    if (s != NOERROR) {
        return s;
    }
    LockedObject locked(data.get());
    if (locked.get() == nullptr) {
        return ERR_NO_MEMORY;
    }
    const auto* bytes = static_cast<const BYTE*>(locked.get());
    // out->data gets its own copy of the bytes, so the attachment does not depend on the locked
    // block after return.
    out->data.assign(bytes, bytes + size);
    return NOERROR;
}

}  // namespace

// Issues `next` and advances it, with new handles holding default options. The first call gives 1,
// the next 2. When `next` wraps to 0 it is set back to 1, so 0 is never issued.
STATUS MMCreateConvControls(CCHANDLE* controls) {
    if (controls == nullptr) {
        return ERR_BAD_PARAM;
    }
    ControlTable& t = Controls();
    std::lock_guard lock(t.mutex);
    const std::uint32_t id = t.next++;
    if (t.next == 0) {
        t.next = 1;
    }
    t.controls[id] = ConvertOptions{};
    *controls = static_cast<CCHANDLE>(id);
    return NOERROR;
}

STATUS MMDestroyConvControls(CCHANDLE controls) {
    ControlTable& t = Controls();
    std::lock_guard lock(t.mutex);
    // An unknown or already destroyed handle gives ERR_INVALID_HANDLE.
    return t.controls.erase(static_cast<std::uint32_t>(controls)) == 1 ? NOERROR
                                                                       : ERR_INVALID_HANDLE;
}

STATUS MMSetMessageContentEncoding(CCHANDLE controls, WORD encoding) {
    // The value is checked before the handle is looked up, so a bad encoding on a bad handle
    // reports ERR_BAD_PARAM.
    if (encoding > MM_ENCODING_BASE64) {
        return ERR_BAD_PARAM;
    }
    return WithControls(controls, [&](ConvertOptions& o) {
        o.content_encoding = encoding;
        return NOERROR;
    });
}

STATUS MMSetAttachmentEncoding(CCHANDLE controls, WORD encoding) {
    // Only base64 and 8-bit are accepted, and this check also comes before the handle lookup.
    if (encoding != MM_ENCODING_BASE64 && encoding != MM_ENCODING_8BIT) {
        return ERR_BAD_PARAM;
    }
    return WithControls(controls, [&](ConvertOptions& o) {
        o.attachment_encoding = MM_ENCODING_BASE64;
        return NOERROR;
    });
}

STATUS MMSetMessageFormat(CCHANDLE controls, WORD format) {
    if (format > MM_FORMAT_PLAIN_ONLY) {
        return ERR_BAD_PARAM;
    }
    return WithControls(controls, [&](ConvertOptions& o) {
        o.format = format;
        return NOERROR;
    });
}

bool NSFNoteHasMIMEPart(NOTEHANDLE note) {
    WORD type = 0;
    // Any lookup failure, including a missing item, gives false rather than an error.
    return NSFItemInfo(note, "body", 4, nullptr, &type, nullptr, nullptr) == NOERROR &&
           type == TYPE_MIME_PART;
}

STATUS MIMEConvertCDParts(NOTEHANDLE note, bool /*canonical*/, bool is_mime, CCHANDLE controls) {
    ConvertOptions options;
    // Options are copied out under the lock, so the lock is not held during conversion. A Null
    // handle converts with defaults.
    if (controls != CCHANDLE::Null) {
        const STATUS s = WithControls(controls, [&](ConvertOptions& o) {
            options = o;
            return NOERROR;
        });
        if (s != NOERROR) {
            return s;
        }
    }
    NOTE_INFO info;
    STATUS s = NSFNoteGetInfo(note, &info);
    if (s != NOERROR) {
        return s;
    }
    // A MIME note is left untouched, but the note info must still be readable.
    if (is_mime) {
        return NOERROR;
    }
    NoteItems items;
    s = NSFItemScan(note, CollectItem, &items);
    if (s != NOERROR) {
        return s;
    }
    if (!items.has_body) {
        // A composite Body anywhere wins; a Body of another type only sets the error when no
        // composite one exists.
        return items.body_not_composite ? ERR_WRONG_TYPE : ERR_ITEM_NOT_FOUND;
    }
    // Checked before any parsing, so this status means nothing in the note was touched.
    if (MustUseTempDb(info.Db)) {
        return ERR_CONVERT_VIA_TEMP_DB;
    }
    richtext::Document document;
    // Records from every Body item are parsed as one stream together with the $Fonts records.
    s = richtext::ParseRecords(items.records.data(), items.records.size(), &document, items.fonts);
    if (s != NOERROR) {
        return s;
    }
    std::vector<richtext::Attachment> attachments;
    for (const auto& value : items.files) {
        richtext::Attachment a;
        s = ReadAttachment(info.Db, value, &a);
        if (s != NOERROR) {
            return s;
        }
        attachments.push_back(std::move(a));
    }
    const std::string text = richtext::BuildMimeMessage(document, options, attachments);
    // The message is built as text and parsed back into parts, which are what gets stored.
    const mime::ParsedMessage message = mime::ParseMessage(text);

    // Encode every part before the note changes, so a failure leaves it as it was.
    std::vector<std::vector<BYTE>> values;
    // Parts too large to go inline are only noted here by index. They are stored as objects in the
    // second loop after Body is deleted.
    std::vector<std::size_t> in_object;
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
        std::vector<BYTE> value;
        if (mime::FitsInline(message.parts[i])) {
            s = mime::EncodePartItem(message.parts[i], std::nullopt, value);
        } else {
            in_object.push_back(i);
            continue;
        }
        if (s != NOERROR) {
            return s;
        }
        values.push_back(std::move(value));
    }
    // has_body guarantees a Body exists, so any failure here is returned as is.
    s = NSFItemDelete(note, kBodyItem, WORD(std::strlen(kBodyItem)));
    if (s != NOERROR) {
        return s;
    }
    // Both loops visit parts in index order and skip the same indices, so next_inline takes the
    // encoded values in the order they were pushed.
    std::size_t next_inline = 0;
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
        std::vector<BYTE> value;
        if (std::find(in_object.begin(), in_object.end(), i) != in_object.end()) {
            char name[32];
            // Part index 2 gives "ATT00003.mim": the number is one-based and zero-padded to five
            // digits.
            std::snprintf(name, sizeof name, "ATT%05zu.mim", i + 1);
            s = mime::StorePartObject(info.Db, note, name, message.parts[i].content);
            if (s == NOERROR) {
                s = mime::EncodePartItem(message.parts[i], std::string_view(name), value);
            }
        } else {
            value = std::move(values[next_inline++]);
        }
        if (s == NOERROR) {
            // The 2-byte type word is stripped because the type is passed separately. Each part
            // becomes its own Body item, in part order.
            s = NSFItemAppend(note, 0, "body", 4, TYPE_MIME_PART, value.data() + 2,
                              DWORD(value.size() - 2));
        }
        if (s != NOERROR) {
            return s;
        }
    }
    // Set last, only after every part was appended.
    return NSFItemSetText(note, "MIME_Version", "1.0", 3);
}

STATUS MIMEConvertHTMLToCD(NOTEHANDLE note, const char* item_name, const char* html, DWORD length) {
    // A null `html` is allowed only with length 0 and is then read as empty text.
    if (item_name == nullptr || (html == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    NOTE_INFO info;
    STATUS s = NSFNoteGetInfo(note, &info);
    if (s != NOERROR) {
        return s;
    }
    NoteItems items;
    s = NSFItemScan(note, CollectItem, &items);
    if (s != NOERROR) {
        return s;
    }
    // Only "cid:" sources are resolved. The rest must equal an attachment's name exactly, so
    // "cid:logo.png" matches "logo.png". Attachments are re-read from the database on each lookup,
    // the first match wins, and unreadable ones are skipped.
    auto resolve = [&](const std::string& src, std::vector<BYTE>* data) {
        if (src.size() < 4 || src.compare(0, 4, "cid:") != 0) {
            return false;
        }
        const std::string want = src.substr(4);
        for (const auto& value : items.files) {
            richtext::Attachment a;
            if (ReadAttachment(info.Db, value, &a) == NOERROR && a.name == want) {
                *data = std::move(a.data);
                return true;
            }
        }
        return false;
    };
    const richtext::Document document =
        richtext::ReadHtml(std::string_view(html == nullptr ? "" : html, length), resolve);
    const std::vector<BYTE> records = richtext::BuildRecords(document);
    const auto values = richtext::SplitIntoItems(records);
    const WORD name_length = WORD(std::strlen(item_name));
    s = NSFItemDelete(note, item_name, name_length);
    // A missing item is not an error here, since the new one is created either way.
    if (s != NOERROR && ERR(s) != ERR_ITEM_NOT_FOUND) {
        return s;
    }
    // Each chunk is appended as a separate item under the same name, with its 2-byte type word
    // stripped because the type is passed as TYPE_COMPOSITE.
    for (const auto& value : values) {
        s = NSFItemAppend(note, 0, item_name, name_length, TYPE_COMPOSITE, value.data() + 2,
                          DWORD(value.size() - 2));
        if (s != NOERROR) {
            return s;
        }
    }
    return NOERROR;
}

}  // namespace notes
