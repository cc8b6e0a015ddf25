#include "userview/user_view_items.h"

#include <charconv>
#include <cstdio>

#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo::userview {

std::string FormatPersonStamp(const PersonStamp& stamp) {
    char text[64];
    std::snprintf(text, sizeof text, "%X:%08X%08X", static_cast<unsigned>(stamp.id),
                  static_cast<unsigned>(stamp.modified.Innards[1]),
                  static_cast<unsigned>(stamp.modified.Innards[0]));
    return text;
}

bool ParsePersonStamp(std::string_view text, PersonStamp* stamp) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || text.size() - colon - 1 != 16) {
        return false;
    }
    unsigned long long id = 0;
    const char* first = text.data();
    auto parsed = std::from_chars(first, first + colon, id, 16);
    if (parsed.ec != std::errc() || parsed.ptr != first + colon || id == 0 || id > 0xFFFFFFFFull) {
        return false;
    }
    unsigned long long hi = 0;
    unsigned long long lo = 0;
    const char* time = first + colon + 1;
    if (std::from_chars(time, time + 8, hi, 16).ptr != time + 8 ||
        std::from_chars(time + 8, time + 16, lo, 16).ptr != time + 16) {
        return false;
    }
    stamp->id = static_cast<notes::NOTEID>(id);
    stamp->modified.Innards[1] = static_cast<notes::DWORD>(hi);
    stamp->modified.Innards[0] = static_cast<notes::DWORD>(lo);
    return true;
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
