// Items of an open note.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "notes/store/memory.h"
#include "notes/store/note.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"

namespace notes {

using store::FindNote;
using store::Note;

namespace {

constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxTextLength = 65535;
constexpr std::size_t kMaxValueLength = 65535;

// Whether a value of `type` with `length` bytes after its type word fits an
// item. Larger data belongs in a database object; a MIME part's variable
// data is bounded by its own 16-bit byte count after its fixed header.
bool ValueFits(WORD type, std::size_t length) {
    const std::size_t limit =
        type == TYPE_MIME_PART ? kMaxValueLength + ODSLength(ODS_MIME_PART) : kMaxValueLength;
    return length <= limit;
}

std::string_view NameOf(const char* name, WORD length) {
    if (name == nullptr) {
        return {};
    }
    return length == 0 ? std::string_view(name) : std::string_view(name, length);
}

bool ValidName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength;
}

void FillInfo(const Note& note, int index, BLOCKID* item_block, WORD* type, BLOCKID* value_block,
              DWORD* value_length) {
    const store::Item& item = *note.items[index];
    if (item_block != nullptr) {
        *item_block = BLOCKID{note.pool, item.serial * 2};
    }
    if (value_block != nullptr) {
        *value_block = BLOCKID{note.pool, item.serial * 2 + 1};
    }
    if (type != nullptr) {
        *type = ValueType(item.value.data(), item.value.size());
    }
    if (value_length != nullptr) {
        *value_length = static_cast<DWORD>(item.value.size());
    }
}

WORD CopyOut(std::string_view text, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<WORD>(n);
}

}  // namespace

STATUS NSFItemInfo(NOTEHANDLE handle, const char* name, WORD name_length, BLOCKID* item_block,
                   WORD* type, BLOCKID* value_block, DWORD* value_length) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const int index = note->Find(NameOf(name, name_length));
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    FillInfo(*note, index, item_block, type, value_block, value_length);
    return NOERROR;
}

STATUS NSFItemInfoNext(NOTEHANDLE handle, BLOCKID previous, const char* name, WORD name_length,
                       BLOCKID* item_block, WORD* type, BLOCKID* value_block, DWORD* value_length) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (previous.pool != note->pool || previous.offset % 2 != 0) {
        return ERR_BAD_PARAM;
    }
    const int at = note->FindSerial(previous.offset / 2);
    if (at < 0) {
        return ERR_BAD_PARAM;
    }
    const int index = note->Find(NameOf(name, name_length), at + 1);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    FillInfo(*note, index, item_block, type, value_block, value_length);
    return NOERROR;
}

namespace {

// The value of the first item `name` of an open note, kept alive with the
// note for as long as the reader needs it; false when there is none.
struct FirstValue {
    std::shared_ptr<Note> note;
    const RawValue* value = nullptr;

    FirstValue(NOTEHANDLE handle, const char* name) : note(FindNote(handle)) {
        if (note && name != nullptr) {
            const int index = note->Find(name);
            if (index >= 0) {
                value = &note->items[index]->value;
            }
        }
    }
    explicit operator bool() const { return value != nullptr; }
};

}  // namespace

WORD NSFItemGetText(NOTEHANDLE handle, const char* name, char* buffer, WORD size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    const FirstValue found(handle, name);
    if (!found) {
        return 0;
    }
    const RawValue& v = *found.value;
    std::vector<std::string> entries;
    double number;
    TIMEDATE time;
    if (ReadTextListValue(v.data(), v.size(), &entries)) {
        return entries.empty() ? 0 : CopyOut(entries.front(), buffer, size);
    }
    if (ReadNumberValue(v.data(), v.size(), &number)) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", number);
        return CopyOut(text, buffer, size);
    }
    if (ReadTimeValue(v.data(), v.size(), &time)) {
        char text[64];
        ConvertTIMEDATEToText(&time, text, sizeof text, nullptr);
        return CopyOut(text, buffer, size);
    }
    return 0;
}

WORD NSFItemGetTextListEntries(NOTEHANDLE handle, const char* name) {
    const FirstValue found(handle, name);
    if (!found) {
        return 0;
    }
    const RawValue& v = *found.value;
    std::vector<std::string> entries;
    return ReadTextListValue(v.data(), v.size(), &entries) ? static_cast<WORD>(entries.size()) : 0;
}

WORD NSFItemGetTextListEntry(NOTEHANDLE handle, const char* name, WORD entry, char* buffer,
                             WORD size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    const FirstValue found(handle, name);
    if (!found) {
        return 0;
    }
    const RawValue& v = *found.value;
    std::vector<std::string> entries;
    if (!ReadTextListValue(v.data(), v.size(), &entries) || entry >= entries.size()) {
        return 0;
    }
    return CopyOut(entries[entry], buffer, size);
}

bool NSFItemGetNumber(NOTEHANDLE handle, const char* name, double* number) {
    const FirstValue found(handle, name);
    return found && number != nullptr &&
           ReadNumberValue(found.value->data(), found.value->size(), number);
}

bool NSFItemGetTime(NOTEHANDLE handle, const char* name, TIMEDATE* time) {
    const FirstValue found(handle, name);
    return found && time != nullptr &&
           ReadTimeValue(found.value->data(), found.value->size(), time);
}

namespace {

STATUS Replace(NOTEHANDLE handle, const char* name, RawValue value) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view item_name = NameOf(name, 0);
    if (!ValidName(item_name)) {
        return ERR_BAD_PARAM;
    }
    note->Remove(item_name);
    note->Append(item_name, ITEM_SUMMARY, std::move(value));
    return NOERROR;
}

}  // namespace

STATUS NSFItemSetText(NOTEHANDLE handle, const char* name, const char* text, WORD length) {
    if (text == nullptr && length != 0 && length != MAXWORD) {
        return ERR_BAD_PARAM;
    }
    const std::string_view value = text == nullptr     ? std::string_view()
                                   : length == MAXWORD ? std::string_view(text)
                                                       : std::string_view(text, length);
    if (value.size() > kMaxTextLength) {
        return ERR_BAD_PARAM;
    }
    return Replace(handle, name, MakeTextValue(value));
}

STATUS NSFItemSetNumber(NOTEHANDLE handle, const char* name, const double* number) {
    if (number == nullptr) {
        return ERR_BAD_PARAM;
    }
    return Replace(handle, name, MakeNumberValue(*number));
}

STATUS NSFItemSetTime(NOTEHANDLE handle, const char* name, const TIMEDATE* time) {
    if (time == nullptr) {
        return ERR_BAD_PARAM;
    }
    return Replace(handle, name, MakeTimeValue(*time));
}

STATUS NSFItemAppendTextList(NOTEHANDLE handle, const char* name, const char* text, WORD length,
                             bool allow_duplicate) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view item_name = NameOf(name, 0);
    if (!ValidName(item_name) || (text == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    const std::string entry = text == nullptr     ? std::string()
                              : length == MAXWORD ? std::string(text)
                                                  : std::string(text, length);
    std::vector<std::string> entries;
    WORD flags = ITEM_SUMMARY;
    const int index = note->Find(item_name);
    if (index >= 0) {
        const store::Item& item = *note->items[index];
        if (!ReadTextListValue(item.value.data(), item.value.size(), &entries)) {
            return ERR_WRONG_TYPE;
        }
        flags = item.flags;
    }
    if (!allow_duplicate && std::find(entries.begin(), entries.end(), entry) != entries.end()) {
        return NOERROR;
    }
    std::size_t total = 4 + entry.size() + 2;
    for (const auto& e : entries) {
        total += e.size() + 2;
    }
    if (entries.size() >= 0xFFFF || entry.size() > 0xFFFF || total > kMaxTextLength) {
        return ERR_BAD_PARAM;
    }
    entries.push_back(entry);
    RawValue value = MakeTextListValue(entries);
    if (index >= 0) {
        // Keep the item's place among the note's items.
        store::Item& item = *note->items[index];
        item.value = std::move(value);
        item.serial = note->next_serial++;
        // Further items of the same name are dropped: the list replaces them.
        for (std::size_t i = note->items.size(); i-- > static_cast<std::size_t>(index) + 1;) {
            if (store::SameName(note->items[i]->name, item_name)) {
                note->items.erase(note->items.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        return NOERROR;
    }
    note->Append(item_name, flags, std::move(value));
    return NOERROR;
}

STATUS NSFItemAppend(NOTEHANDLE handle, WORD item_flags, const char* name, WORD name_length,
                     WORD type, const void* value, DWORD value_length) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view item_name = NameOf(name, name_length);
    if (!ValidName(item_name) || (value == nullptr && value_length != 0) ||
        !ValueFits(type, value_length)) {
        return ERR_BAD_PARAM;
    }
    RawValue raw;
    raw.reserve(2 + value_length);
    value_detail::PutWord(raw, type);
    value_detail::PutBytes(raw, value, value_length);
    note->Append(item_name, item_flags, std::move(raw));
    return NOERROR;
}

STATUS NSFItemAppendObject(NOTEHANDLE handle, WORD item_flags, const char* name, WORD name_length,
                           BLOCKID value, DWORD value_length, bool free_value) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view item_name = NameOf(name, name_length);
    if (!ValidName(item_name) || value_length < 2) {
        return ERR_BAD_PARAM;
    }
    const BYTE* data = static_cast<const BYTE*>(OSLockBlock(value));
    if (data == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    // The block must hold the whole value.
    if (value.pool != note->pool) {
        DWORD size = 0;
        if (OSMemGetSize(value.pool, &size) == NOERROR &&
            (value.offset > size || size - value.offset < value_length)) {
            OSUnlockBlock(value);
            return ERR_BAD_PARAM;
        }
    }
    if (!ValueFits(ValueType(data, value_length), value_length - 2)) {
        OSUnlockBlock(value);
        return ERR_BAD_PARAM;
    }
    note->Append(item_name, item_flags, RawValue(data, data + value_length));
    OSUnlockBlock(value);
    if (free_value) {
        OSMemFree(value.pool);
    }
    return NOERROR;
}

STATUS NSFItemCopy(NOTEHANDLE handle, BLOCKID item_block) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (item_block.offset % 2 != 0) {
        return ERR_BAD_PARAM;
    }
    // The item block's value block is the next number; OSLockBlock finds
    // the note that owns the pool.
    const BYTE* data =
        static_cast<const BYTE*>(OSLockBlock(BLOCKID{item_block.pool, item_block.offset + 1}));
    std::shared_ptr<Note> source = FindNote(store::NotePoolOwner(item_block.pool));
    if (data == nullptr || !source) {
        return ERR_BAD_PARAM;
    }
    const int index = source->FindSerial(item_block.offset / 2);
    if (index < 0) {
        return ERR_BAD_PARAM;
    }
    const store::Item& item = *source->items[index];
    // Copy before appending: source and destination may be the same note.
    std::string name = item.name;
    RawValue copy = item.value;
    // An attachment's object comes along into another database.
    if (source->db != note->db) {
        const STATUS status = store::CarryObject(*source->db, *note->db, &copy);
        if (status != NOERROR) {
            return status;
        }
    }
    note->Append(name, item.flags, std::move(copy));
    return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE handle, const char* name, WORD name_length) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    return note->Remove(NameOf(name, name_length)) > 0 ? NOERROR : ERR_ITEM_NOT_FOUND;
}

bool NSFItemIsPresent(NOTEHANDLE handle, const char* name, WORD name_length) {
    auto note = FindNote(handle);
    return note && note->Find(NameOf(name, name_length)) >= 0;
}

bool NSFItemTextEqual(NOTEHANDLE handle, const char* name, const char* text, WORD length,
                      bool case_sensitive) {
    auto note = FindNote(handle);
    if (!note || name == nullptr) {
        return false;
    }
    const int index = note->Find(name);
    if (index < 0) {
        return false;
    }
    const std::string_view wanted = text == nullptr     ? std::string_view()
                                    : length == MAXWORD ? std::string_view(text)
                                                        : std::string_view(text, length);
    std::vector<std::string> entries;
    const RawValue& v = note->items[index]->value;
    if (!ReadTextListValue(v.data(), v.size(), &entries)) {
        return false;
    }
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
        return case_sensitive ? e == wanted : store::SameName(e, wanted);
    });
}

STATUS NSFItemScan(NOTEHANDLE handle, ITEM_SCAN_ROUTINE action, void* context) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (action == nullptr) {
        return ERR_BAD_PARAM;
    }
    for (const auto& item : note->items) {
        const STATUS status =
            action(0, item->flags, item->name.data(), static_cast<WORD>(item->name.size()),
                   item->value.data(), static_cast<DWORD>(item->value.size()), context);
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

}  // namespace notes
