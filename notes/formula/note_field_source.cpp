#include "notes/formula/note_field_source.h"

#include "codec/little_endian.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes::formula {

namespace {

constexpr std::size_t kMaxItemName = 255;

}  // namespace

bool NoteFieldSource::GetField(std::string_view name, std::string& raw) {
    if (name.empty() || name.size() > kMaxItemName) {
        return false;
    }
    BLOCKID value_block;
    DWORD length = 0;
    if (NSFItemInfo(note_, name.data(), static_cast<WORD>(name.size()), nullptr, nullptr,
                    &value_block, &length) != NOERROR) {
        return false;
    }
    const void* value = OSLockBlock(value_block);
    if (value == nullptr) {
        return false;
    }
    raw.assign(static_cast<const char*>(value), length);
    OSUnlockBlock(value_block);
    return true;
}

STATUS NoteFieldSource::SetField(std::string_view name, std::string_view raw) {
    if (name.empty() || name.size() > kMaxItemName || raw.size() < 2) {
        return ERR_BAD_PARAM;
    }
    const WORD type = codec::ReadLE16(raw.data());
    const STATUS deleted = NSFItemDelete(note_, name.data(), static_cast<WORD>(name.size()));
    if (deleted != NOERROR && ERR(deleted) != ERR_ITEM_NOT_FOUND) {
        return deleted;
    }
    return NSFItemAppend(note_, ITEM_SUMMARY, name.data(), static_cast<WORD>(name.size()), type,
                         raw.data() + 2, static_cast<DWORD>(raw.size() - 2));
}

std::size_t NoteFieldSource::CountItems(std::string_view name) {
    if (name.empty() || name.size() > kMaxItemName) {
        return 0;
    }
    const WORD length = static_cast<WORD>(name.size());
    BLOCKID item;
    if (NSFItemInfo(note_, name.data(), length, &item, nullptr, nullptr, nullptr) != NOERROR) {
        return 0;
    }
    std::size_t count = 1;
    BLOCKID next;
    while (NSFItemInfoNext(note_, item, name.data(), length, &next, nullptr, nullptr, nullptr) ==
           NOERROR) {
        ++count;
        item = next;
    }
    return count;
}

STATUS NoteFieldSource::Facts(NoteFacts& facts) {
    facts = NoteFacts{};
    if (in_view_ && NSFItemIsPresent(note_, "$Ref", 4)) {
        return ERR_NOT_IMPLEMENTED;
    }
    NOTE_INFO info;
    const STATUS status = NSFNoteGetInfo(note_, &info);
    if (status != NOERROR) {
        return status;
    }
    facts.created = info.Created;
    facts.modified = info.Modified;
    facts.db = info.Db;
    return NOERROR;
}

}  // namespace notes::formula
