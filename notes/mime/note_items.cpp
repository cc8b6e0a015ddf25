// Item reading for the MIME storage (see note_items.h).
#include "notes/mime/note_items.h"

#include "codec/lmbcs.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/translate.h"

namespace notes::mime {

std::string ToLmbcs(std::string_view utf8) {
    return codec::Utf8ToLmbcs(utf8);
}

std::string FromLmbcs(std::string_view lmbcs) {
    return codec::LmbcsToUtf8(lmbcs);
}

bool ReadFirstValue(NOTEHANDLE note, std::string_view name, WORD* type, RawValue* value) {
    BLOCKID block;
    DWORD length = 0;
    if (NSFItemInfo(note, name.data(), WORD(name.size()), nullptr, type, &block, &length) !=
        NOERROR) {
        return false;
    }
    LockedBlock locked(block);
    if (locked.get() == nullptr) {
        return false;
    }
    value->assign(locked.bytes(), locked.bytes() + length);
    return true;
}

std::vector<std::string> ReadTexts(NOTEHANDLE note, std::string_view name) {
    WORD type = 0;
    RawValue value;
    std::vector<std::string> entries;
    if (ReadFirstValue(note, name, &type, &value)) {
        ReadTextListValue(value.data(), value.size(), &entries);
    }
    std::vector<std::string> out;
    for (const std::string& e : entries) {
        if (!e.empty()) {
            out.push_back(FromLmbcs(e));
        }
    }
    return out;
}

bool ReadTime(NOTEHANDLE note, std::string_view name, TIMEDATE* time) {
    WORD type = 0;
    RawValue value;
    return ReadFirstValue(note, name, &type, &value) &&
           ReadTimeValue(value.data(), value.size(), time) &&
           (time->Innards[0] != 0 || time->Innards[1] != 0);
}

}  // namespace notes::mime
