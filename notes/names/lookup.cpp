// NAMELookup2 and the walk over its result buffer.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codec/little_endian.h"
#include "notes/names/directory.h"
#include "platform/item_values.h"
#include "platform/name_lookup.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

using names::DirectoryIndex;

constexpr std::size_t kHeaderSize = 8;        // DWORD length, WORD names, WORD items
constexpr std::size_t kNameHeaderSize = 8;    // DWORD length, DWORD matches
constexpr std::size_t kMatchHeaderSize = 12;  // DWORD length, NOTEID, WORD items, WORD 0

struct NameSpace {
    const char* name;
    std::vector<DirectoryIndex> keys;  // searched for a name, in this order
    std::vector<DirectoryIndex> all;   // listed for every entry
};

const std::vector<NameSpace>& NameSpaces() {
    static const std::vector<NameSpace> spaces = [] {
        const std::vector<DirectoryIndex> users = {
            DirectoryIndex::FullName, DirectoryIndex::ShortName, DirectoryIndex::InternetAddress,
            DirectoryIndex::ListName};
        const std::vector<DirectoryIndex> people = {
            DirectoryIndex::FullName, DirectoryIndex::ShortName, DirectoryIndex::InternetAddress};
        const std::vector<DirectoryIndex> groups = {DirectoryIndex::ListName};
        return std::vector<NameSpace>{
            {"$Users", users, {DirectoryIndex::People, DirectoryIndex::Groups}},
            {"($Users)", users, {DirectoryIndex::People, DirectoryIndex::Groups}},
            {"$VIMGroups", groups, {DirectoryIndex::Groups}},
            {"($VIMGroups)", groups, {DirectoryIndex::Groups}},
            {"$VIMPeople", people, {DirectoryIndex::People}},
            {"($VIMPeople)", people, {DirectoryIndex::People}},
        };
    }();
    return spaces;
}

const NameSpace* FindNameSpace(std::string_view name) {
    for (const NameSpace& space : NameSpaces()) {
        const std::string_view have(space.name);
        if (have.size() == name.size() &&
            std::equal(have.begin(), have.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &space;
        }
    }
    return nullptr;
}

// Splits `count` zero-terminated entries laid one after the other.
std::vector<std::string> SplitPacked(const char* packed, WORD count) {
    std::vector<std::string> entries;
    entries.reserve(count);
    for (WORD i = 0; i < count; ++i) {
        const std::string_view entry(packed);
        entries.emplace_back(entry);
        packed += entry.size() + 1;
    }
    return entries;
}

void PutWord(std::vector<BYTE>& out, WORD w) {
    codec::AppendLE16(out, w);
}

void PutDword(std::vector<BYTE>& out, DWORD d) {
    codec::AppendLE32(out, d);
}

void SetDword(std::vector<BYTE>& out, std::size_t at, DWORD d) {
    codec::WriteLE32(out.data() + at, d);
}

DWORD GetDword(const BYTE* p) {
    return value_detail::GetDword(p);
}

// The documents one name matches in the asked name spaces.
STATUS Matches(const names::OpenedDirectory& directory, const std::vector<const NameSpace*>& spaces,
               const std::string& name, DWORD flags, std::vector<NOTEID>* ids) {
    std::vector<NOTEID> found;
    if (name.empty()) {
        if ((flags & NAME_LOOKUP_ALL) == 0) {
            return NOERROR;
        }
        for (const NameSpace* space : spaces) {
            for (DirectoryIndex index : space->all) {
                const STATUS status = names::ReadIndex(directory, index, &found);
                if (status != NOERROR) {
                    return status;
                }
            }
        }
    } else {
        const std::vector<std::string> forms = names::KeyForms(name);
        for (const NameSpace* space : spaces) {
            for (DirectoryIndex index : space->keys) {
                for (const std::string& form : forms) {
                    const STATUS status = names::FindKey(directory, index, form, &found);
                    if (status != NOERROR) {
                        return status;
                    }
                }
            }
        }
    }
    std::unordered_set<NOTEID> seen;
    seen.reserve(found.size());
    for (NOTEID id : found) {
        if (seen.insert(id).second) {
            ids->push_back(id);
        }
    }
    return NOERROR;
}

// Appends one match record; false when the result would grow too big.
STATUS AppendMatch(const names::OpenedDirectory& directory, NOTEID id,
                   const std::vector<std::string>& items, std::vector<BYTE>& out, bool* appended) {
    *appended = false;
    std::vector<std::vector<BYTE>> values;
    const STATUS status = names::ReadItems(directory, id, items, &values);
    if (ERR(status) == ERR_NOTE_NOT_FOUND || ERR(status) == ERR_NOTE_DELETED) {
        return NOERROR;  // deleted since the index was read: no longer a match
    }
    if (status != NOERROR) {
        return status;
    }
    std::size_t size = kMatchHeaderSize;
    for (const auto& value : values) {
        size += 4 + value.size();
    }
    if (out.size() + size > kNameLookupMaxBytes) {
        return ERR_NO_MEMORY;
    }
    PutDword(out, static_cast<DWORD>(size));
    PutDword(out, id);
    PutWord(out, static_cast<WORD>(items.size()));
    PutWord(out, 0);
    for (const auto& value : values) {
        PutDword(out, static_cast<DWORD>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    *appended = true;
    return NOERROR;
}

// A record's length, checked against the bytes that remain; 0 when it
// does not fit or is shorter than its own header.
DWORD RecordLength(const BYTE* record, const BYTE* end, std::size_t header) {
    if (record == nullptr || record > end || static_cast<std::size_t>(end - record) < header) {
        return 0;
    }
    const DWORD length = GetDword(record);
    if (length < header || length > static_cast<std::size_t>(end - record)) {
        return 0;
    }
    return length;
}

const BYTE* BufferEnd(const BYTE* lookup) {
    return lookup + GetDword(lookup);
}

}  // namespace

STATUS NAMELookup2(const char*, DWORD flags, WORD num_namespaces, const char* namespaces,
                   WORD num_names, const char* names, WORD num_items, const char* items,
                   MEMHANDLE* lookup) {
    if (lookup == nullptr) {
        return ERR_BAD_PARAM;
    }
    *lookup = MEMHANDLE::Null;
    if (namespaces == nullptr || names == nullptr || (items == nullptr && num_items > 0) ||
        num_namespaces == 0 || num_names == 0 || num_namespaces > kNameLookupMaxNames ||
        num_names > kNameLookupMaxNames || num_items > kNameLookupMaxNames) {
        return ERR_BAD_PARAM;
    }
    std::vector<const NameSpace*> spaces;
    for (const std::string& name : SplitPacked(namespaces, num_namespaces)) {
        const NameSpace* space = FindNameSpace(name);
        if (space == nullptr) {
            return ERR_NOT_FOUND;
        }
        spaces.push_back(space);
    }
    const std::vector<std::string> wanted = SplitPacked(names, num_names);
    const std::vector<std::string> item_names =
        num_items > 0 ? SplitPacked(items, num_items) : std::vector<std::string>();

    std::shared_ptr<const names::OpenedDirectory> directory;
    STATUS status = names::OpenDirectory(&directory);
    if (status != NOERROR) {
        return status;
    }
    std::vector<BYTE> out;
    PutDword(out, 0);
    PutWord(out, num_names);
    PutWord(out, num_items);
    for (const std::string& name : wanted) {
        std::vector<NOTEID> ids;
        status = Matches(*directory, spaces, name, flags, &ids);
        if (status != NOERROR) {
            return status;
        }
        const std::size_t record = out.size();
        PutDword(out, 0);
        PutDword(out, 0);
        DWORD count = 0;
        for (NOTEID id : ids) {
            bool appended = false;
            status = AppendMatch(*directory, id, item_names, out, &appended);
            if (status != NOERROR) {
                return status;
            }
            count += appended ? 1 : 0;
        }
        SetDword(out, record, static_cast<DWORD>(out.size() - record));
        SetDword(out, record + 4, count);
    }
    SetDword(out, 0, static_cast<DWORD>(out.size()));

    MEMHANDLE handle = MEMHANDLE::Null;
    status = OSMemAlloc(0, static_cast<DWORD>(out.size()), &handle);
    if (status != NOERROR) {
        return status;
    }
    void* data = OSLockObject(handle);
    if (data == nullptr) {
        OSMemFree(handle);
        return ERR_NO_MEMORY;
    }
    std::memcpy(data, out.data(), out.size());
    OSUnlockObject(handle);
    *lookup = handle;
    return NOERROR;
}

const void* NAMELocateNextName2(const void* lookup, const void* previous, DWORD* num_matches) {
    if (num_matches != nullptr) {
        *num_matches = 0;
    }
    if (lookup == nullptr) {
        return nullptr;
    }
    const BYTE* base = static_cast<const BYTE*>(lookup);
    if (GetDword(base) < kHeaderSize) {
        return nullptr;
    }
    const BYTE* end = BufferEnd(base);
    const BYTE* next = nullptr;
    if (previous == nullptr) {
        next = base + kHeaderSize;
    } else {
        const BYTE* prev = static_cast<const BYTE*>(previous);
        const DWORD length = RecordLength(prev, end, kNameHeaderSize);
        if (prev < base + kHeaderSize || length == 0) {
            return nullptr;
        }
        next = prev + length;
    }
    if (RecordLength(next, end, kNameHeaderSize) == 0) {
        return nullptr;
    }
    if (num_matches != nullptr) {
        *num_matches = GetDword(next + 4);
    }
    return next;
}

const void* NAMELocateNextMatch2(const void* lookup, const void* name, const void* previous) {
    if (lookup == nullptr || name == nullptr) {
        return nullptr;
    }
    const BYTE* base = static_cast<const BYTE*>(lookup);
    const BYTE* record = static_cast<const BYTE*>(name);
    if (GetDword(base) < kHeaderSize || record < base + kHeaderSize) {
        return nullptr;
    }
    const DWORD record_length = RecordLength(record, BufferEnd(base), kNameHeaderSize);
    if (record_length == 0) {
        return nullptr;
    }
    const BYTE* end = record + record_length;
    const BYTE* next = nullptr;
    if (previous == nullptr) {
        next = record + kNameHeaderSize;
    } else {
        const BYTE* prev = static_cast<const BYTE*>(previous);
        if (prev < record + kNameHeaderSize) {
            return nullptr;
        }
        const DWORD length = RecordLength(prev, end, kMatchHeaderSize);
        if (length == 0) {
            return nullptr;
        }
        next = prev + length;
    }
    return RecordLength(next, end, kMatchHeaderSize) == 0 ? nullptr : next;
}

NOTEID NAMEMatchNoteID(const void* match) {
    return match == nullptr ? 0 : GetDword(static_cast<const BYTE*>(match) + 4);
}

STATUS NAMEGetTextItem2(const void* match, WORD item, WORD value, char* buffer, WORD size,
                        WORD* length) {
    if (length != nullptr) {
        *length = 0;
    }
    if (match == nullptr || buffer == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    buffer[0] = '\0';
    const BYTE* record = static_cast<const BYTE*>(match);
    const DWORD record_length = GetDword(record);
    const WORD count = value_detail::GetWord(record + 8);
    if (record_length < kMatchHeaderSize || item >= count) {
        return ERR_BAD_PARAM;
    }
    const BYTE* end = record + record_length;
    const BYTE* p = record + kMatchHeaderSize;
    for (WORD i = 0;; ++i) {
        if (end - p < 4) {
            return ERR_BAD_PARAM;
        }
        const DWORD n = GetDword(p);
        if (n > static_cast<std::size_t>(end - p - 4)) {
            return ERR_BAD_PARAM;
        }
        if (i == item) {
            break;
        }
        p += 4 + n;
    }
    const DWORD n = GetDword(p);
    const BYTE* raw = p + 4;
    if (n == 0) {
        return ERR_NO_MORE_VALUES;
    }
    std::string text;
    std::vector<std::string> texts;
    double number = 0;
    std::vector<double> numbers;
    if (ValueType(raw, n) == TYPE_TEXT || ValueType(raw, n) == TYPE_TEXT_LIST) {
        if (!ReadTextListValue(raw, n, &texts)) {
            return ERR_WRONG_TYPE;
        }
        if (value >= texts.size()) {
            return ERR_NO_MORE_VALUES;
        }
        text = std::move(texts[value]);
    } else if (ReadNumberValue(raw, n, &number)) {
        if (value > 0) {
            return ERR_NO_MORE_VALUES;
        }
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%g", number);
        text = formatted;
    } else if (ReadNumberListValue(raw, n, &numbers)) {
        if (value >= numbers.size()) {
            return ERR_NO_MORE_VALUES;
        }
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%g", numbers[value]);
        text = formatted;
    } else {
        return ERR_WRONG_TYPE;
    }
    const std::size_t copied = text.size() < size ? text.size() : size - 1u;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    if (length != nullptr) {
        *length = static_cast<WORD>(copied);
    }
    return NOERROR;
}

}  // namespace notes
