/*
 * Picks the user-defined commands whose values can be kept per user, and hashes the command views
 * so that a user document built from other commands can be told apart. BuildCacheableCommandList
 * opens each document of the CommandLookup view and takes its key. It then drops a document that
 * is excluded, one whose key is not shaped "(!NAME!)" with a plain NAME, and one whose NAME, with
 * letter case folded, was already taken. CommandsDigest feeds the documents of CommandLookup and
 * then LDAPLookup into one running Digest, through DigestView and the item-scan callback
 * DigestItem.
 */
#include "userview/command_list.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "base/config_views.h"
#include "base/note_text.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "userview/user_view_items.h"

namespace zodo::userview {

namespace {

// Each UTF-16 unit must be an ASCII letter or digit, '_' or '$': "Title" passes and "Odd name"
// fails at the blank. Since every accepted unit is ASCII, the length checked last equals the byte
// count.
bool IsPlainName(const icu::UnicodeString& name) {
    if (name.isEmpty()) {
        return false;
    }
    for (int32_t i = 0; i < name.length(); ++i) {
        const char16_t c = name.charAt(i);
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
        if (!ok) {
            return false;
        }
    }
    return static_cast<std::size_t>(name.length()) <= kMaxCommandName;
}

// "ExcludeCacheUser" read as the leading number of its first 8 characters:
// none, or 0, keeps the command.
bool ExcludedFromUsers(notes::NOTEHANDLE note) {
    // The zero-filled buffer holds up to eight characters and a terminator, so an empty read
    // parses as 0. For example, " -3" skips the blank, takes the sign and gives -3, which excludes
    // the command.
    char text[9] = {};
    notes::NSFItemGetText(note, "ExcludeCacheUser", text, sizeof text);
    const char* p = text;
    while (*p == ' ') {
        ++p;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        ++p;
    }
    return (negative ? -value : value) != 0;
}

// FNV-1a, 64 bits: a change detector, not a secret.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void Add(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h = (h ^ p[i]) * 1099511628211ull;
        }
    }
    // A size goes in as a fixed 8-byte value ahead of the bytes it counts, so "ab" then "c" hashes
    // differently from "a" then "bc".
    void AddSize(std::size_t size) {
        const std::uint64_t n = size;
        Add(&n, sizeof n);
    }
};

// Each scanned item adds its name length, name, value length and value to the Digest passed as
// context; the two leading WORD arguments are ignored.
notes::STATUS DigestItem(notes::WORD, notes::WORD, const char* name, notes::WORD name_length,
                         const void* value, notes::DWORD value_length, void* context) {
    auto* digest = static_cast<Digest*>(context);
    digest->AddSize(name_length);
    digest->Add(name, name_length);
    digest->AddSize(value_length);
    digest->Add(value, value_length);
    return notes::NOERROR;
}

// Adds the count of documents, then each document's id and items. A note that fails to open adds a
// 0 instead, so it still changes the hash. Returns false only when the view itself cannot be read.
bool DigestView(notes::DBHANDLE db, const char* view, Digest& digest) {
    const ConfigViewRead read = ReadWholeView(db, view);
    if (read.failed != ConfigViewRead::kNone) {
        digest.Add(view, std::strlen(view));  // a missing view is a state too
        return false;
    }
    digest.AddSize(read.note_ids.size());
    for (notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db, id, 0, note.out()) != notes::NOERROR) {
            digest.AddSize(0);
            continue;
        }
        digest.AddSize(id);
        notes::NSFItemScan(note.get(), DigestItem, &digest);
    }
    return true;
}

}  // namespace

// found counts every document that opens, before any filtering; in the test 14 documents give
// found 14, although two of them are dropped.
CommandList BuildCacheableCommandList(notes::DBHANDLE db) {
    CommandList list;
    const ConfigViewRead read = ReadWholeView(db, "CommandLookup");
    if (read.failed != ConfigViewRead::kNone) {
        list.view_missing = true;
        return list;
    }
    std::set<icu::UnicodeString> seen;
    for (notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db, id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        ++list.found;
        icu::UnicodeString key;
        if (!ReadItemText(note.get(), "CommandName", key) || key.isEmpty()) {
            ReadItemText(note.get(), "Key", key);
        }
        if (ExcludedFromUsers(note.get())) {
            continue;
        }
        if (!key.startsWith(u"(!") || !key.endsWith(u"!)") || key.length() < 5) {
            continue;
        }
        // Strips two characters at each end: "(!Title!)" gives "Title". The length check of at
        // least 5 guarantees a NAME of at least one unit.
        icu::UnicodeString name(key, 2, key.length() - 4);
        if (!IsPlainName(name)) {
            continue;
        }
        // The first name in view order wins, so a later "title" after "Title" is dropped.
        icu::UnicodeString folded(name);
        folded.foldCase();
        // Tags are found without regard to letter case: one value per name.
        if (!seen.insert(folded).second) {
            continue;
        }
        list.commands.push_back({name, key});
    }
    return list;
}

// The name is converted to LMBCS and appended to kLookupPrefix, which gives the item name that
// holds the kept value.
std::string LookupItemName(const icu::UnicodeString& name) {
    return std::string(kLookupPrefix) + ToLmbcs(name);
}

std::string CommandsDigest(notes::DBHANDLE db) {
    Digest digest;
    const bool commands = DigestView(db, "CommandLookup", digest);
    const bool ldap = DigestView(db, "LDAPLookup", digest);
    // An empty result comes only when neither view can be read; PopulateLookupCache treats that as
    // stale.
    if (!commands && !ldap) {
        return "";
    }
    char text[17];
    // Prints the 64-bit hash as exactly 16 upper-case hexadecimal digits with leading zeros; text
    // has room for those and the terminator.
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(digest.h));
    return text;
}

}  // namespace zodo::userview
