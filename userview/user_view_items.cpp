/*
 * Turns the stamps of a user document into text and back, and reads the current values to set
 * beside them. A person stamp is a note ID and a modification time joined by a colon; database
 * stamps are lines of sixteen hex digits, a space and a path. Both times are written high word
 * first, as sixteen zero-padded hex digits. The parsers return false on any malformed text.
 */
#include "userview/user_view_items.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo::userview {

std::string FormatPersonStamp(const PersonStamp& stamp) {
    char text[64];
    // E.g. id 0x1A, Innards[1] 0x1, Innards[0] 0xABCD gives "1A:000000010000ABCD".
    std::snprintf(text, sizeof text, "%X:%08X%08X", static_cast<unsigned>(stamp.id),
                  static_cast<unsigned>(stamp.modified.Innards[1]),
                  static_cast<unsigned>(stamp.modified.Innards[0]));
    return text;
}

bool ParsePersonStamp(std::string_view text, PersonStamp* stamp) {
    const std::size_t colon = text.find(':');
    // The ID needs at least one digit, and exactly sixteen characters must follow the colon.
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 16) {
        return false;
    }
    unsigned long long id = 0;
    const char* first = text.data();
    auto parsed = std::from_chars(first, first + colon, id, 16);
    // All digits up to the colon must be consumed; ID 0 is refused, as in ReadPersonStamp, and
    // anything wider than 32 bits is refused before the cast.
    if (parsed.ec != std::errc() || parsed.ptr != first + colon || id == 0 || id > 0xFFFFFFFFull) {
        return false;
    }
    unsigned long long hi = 0;
    unsigned long long lo = 0;
    const char* time = first + colon + 1;
    // Each half must be eight hex digits in full; a short or non-hex run stops the pointer early.
    if (std::from_chars(time, time + 8, hi, 16).ptr != time + 8 ||
        std::from_chars(time + 8, time + 16, lo, 16).ptr != time + 16) {
        return false;
    }
    // Written only after every check passes, so on false the stamp is left as it was.
    stamp->id = static_cast<notes::NOTEID>(id);
    stamp->modified.Innards[1] = static_cast<notes::DWORD>(hi);
    stamp->modified.Innards[0] = static_cast<notes::DWORD>(lo);
    return true;
}

namespace {

std::string FormatTime(const notes::TIMEDATE& time) {
    char text[20];
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(time.Innards[1]),
                  static_cast<unsigned>(time.Innards[0]));
    return text;
}

bool ParseTime(std::string_view text, notes::TIMEDATE* time) {
    unsigned long long hi = 0;
    unsigned long long lo = 0;
    if (text.size() != 16 ||
        std::from_chars(text.data(), text.data() + 8, hi, 16).ptr != text.data() + 8 ||
        std::from_chars(text.data() + 8, text.data() + 16, lo, 16).ptr != text.data() + 16) {
        return false;
    }
    time->Innards[1] = static_cast<notes::DWORD>(hi);
    time->Innards[0] = static_cast<notes::DWORD>(lo);
    return true;
}

}  // namespace

std::string FormatDatabaseStamps(const std::vector<DatabaseStamp>& stamps) {
    std::string text;
    for (const DatabaseStamp& stamp : stamps) {
        // Newlines go only between entries, so no stamps give the empty string, which the parser
        // reads back as an empty list.
        if (!text.empty()) {
            text += '\n';
        }
        text += FormatTime(stamp.modified) + ' ' + stamp.path;
    }
    return text;
}

bool ParseDatabaseStamps(std::string_view text, std::vector<DatabaseStamp>* stamps) {
    // On false the vector keeps the lines parsed before the bad one.
    stamps->clear();
    while (!text.empty()) {
        // The last line has no newline; find gives npos, clamped to the text's size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        DatabaseStamp stamp;
        // 18 characters are the time, the space and at least one path character, so an empty path
        // is refused.
        if (line.size() < 18 || line[16] != ' ' ||
            !ParseTime(line.substr(0, 16), &stamp.modified)) {
            return false;
        }
        stamp.path = std::string(line.substr(17));
        stamps->push_back(std::move(stamp));
        // Skips the newline; a trailing newline leaves the text empty, ending the loop cleanly.
        text.remove_prefix(end == text.size() ? end : end + 1);
    }
    return true;
}

bool ReadDatabaseModified(const std::string& path, notes::TIMEDATE* modified) {
    notes::DatabaseGuard db;
    return notes::NSFDbOpen(path.c_str(), db.out()) == notes::NOERROR &&
           notes::NSFDbModifiedTime(db.get(), modified, nullptr) == notes::NOERROR;
}

bool ReadPersonStamp(notes::DBHANDLE directory, notes::NOTEID id, PersonStamp* stamp) {
    notes::TIMEDATE modified;
    if (id == 0 || notes::NSFDbGetNoteInfo(directory, id, &modified, nullptr) != notes::NOERROR) {
        return false;
    }
    stamp->id = id;
    stamp->modified = modified;
    return true;
}

}  // namespace zodo::userview
