/*
 * Walks the chain of same-named items of a note, from NSFItemInfo through NSFItemInfoNext, locking
 * each value and handing the callback the bytes after its two-byte type word. The loop runs until
 * the platform returns an error, and only "item not found" counts as reaching the normal end.
 */
#include "base/item_values.h"

#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

bool ForEachItemValue(notes::NOTEHANDLE note, const char* name,
                      const std::function<bool(notes::WORD type, const notes::BYTE* data,
                                               notes::DWORD length)>& visit) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    notes::STATUS s = notes::NSFItemInfo(note, name, 0, &item, &type, &value, &length);
    while (s == notes::NOERROR) {
        notes::LockedBlock locked(value);
        // A value that cannot be locked, or that is shorter than its type word, ends the walk with
        // false just as a callback refusal does.
        if (locked.get() == nullptr || length < 2 || !visit(type, locked.bytes() + 2, length - 2)) {
            return false;
        }
        s = notes::NSFItemInfoNext(note, item, name, 0, &item, &type, &value, &length);
    }
    return notes::ERR(s) == notes::ERR_ITEM_NOT_FOUND;
}

}  // namespace zodo
