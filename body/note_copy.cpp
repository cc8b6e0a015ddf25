/*
 * Copies items and attachment objects between notes, which may be in different databases.
 * ReplaceEmailFields swaps every item of one name. CopyAttachments walks the source's $FILE items
 * and hands each value to CopyAttachment. That function reads the FILEOBJECT header and name,
 * copies the object's bytes into a new object in the destination's database, and appends a $FILE
 * item pointing at it. FreeAttachmentObjects releases the objects that a note's $FILE items point
 * at.
 */
#include "body/note_copy.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/mail_items.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/status.h"

namespace zodo {

namespace {

// Attachment objects live in a database, not a note, so reads and writes use the note's database
// handle.
notes::DBHANDLE DatabaseOf(notes::NOTEHANDLE note) {
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(note, &info);
    return info.Db;
}

// Frees a new object unless the copy that needed it went through.
struct NewObject {
    notes::DBHANDLE db{};
    notes::DWORD id = 0;
    bool keep = false;
    ~NewObject() {
        if (id != 0 && !keep) {
            notes::NSFDbFreeObject(db, id);
        }
    }
};

}  // namespace

void ReplaceEmailFields(notes::NOTEHANDLE destination, notes::NOTEHANDLE source, const char* name) {
    // A failed delete is logged at level 0 only, since the destination may simply not have the
    // item yet.
    if (notes::NSFItemDelete(destination, name, 0) == notes::NOERROR) {
        LogLine(0, "ReplaceEmailFields-delete field %s.", 0, 0, name);
    } else {
        LogLine(0, "ReplaceEmailFields-Failed to delete field %s.", 0, 0, name);
    }
    notes::BLOCKID item;
    notes::STATUS s = notes::NSFItemInfo(source, name, 0, &item, nullptr, nullptr, nullptr);
    // Walks every item of that name in the source, so a multi-item body is copied whole; a failed
    // copy is logged and the walk goes on.
    while (s == notes::NOERROR) {
        const notes::STATUS copied = notes::NSFItemCopy(destination, item);
        if (copied == notes::NOERROR) {
            LogLine(0, "ReplaceEmailFields-copied OK:%s", 0, 0, name);
        } else {
            LogLine(1, "ReplaceEmailFields-Failed to copy Item.%s", 0, copied, name);
        }
        s = notes::NSFItemInfoNext(source, item, name, 0, &item, nullptr, nullptr, nullptr);
    }
}

int CopyAttachments(notes::NOTEHANDLE destination, notes::NOTEHANDLE source) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    notes::STATUS s = notes::NSFItemInfo(source, kFileItem, 0, &item, nullptr, &value, &length);
    if (s != notes::NOERROR) {
        LogLine(0, "CopyAttachments:NSFItemInfo Failed", 0, s);
        // A source without $FILE items copies nothing and returns 0.
        return 0;
    }
    int copied = 0;
    while (s == notes::NOERROR) {
        if (CopyAttachment(destination, source, value, length)) {
            ++copied;
        }
        s = notes::NSFItemInfoNext(source, item, kFileItem, 0, &item, nullptr, &value, &length);
    }
    // ERR_ITEM_NOT_FOUND is the normal end of the walk; anything else is logged.
    if (notes::ERR(s) != notes::ERR_ITEM_NOT_FOUND) {
        LogLine(1, "CopyAttachments:NSFItemInfoNext Failed", 0, s);
    }
    return copied;
}

bool CopyAttachment(notes::NOTEHANDLE destination, notes::NOTEHANDLE source, notes::BLOCKID value,
                    notes::DWORD value_length) {
    notes::FILEOBJECT header;
    std::string file_name;
    {
        notes::LockedBlock locked(value);
        if (locked.get() == nullptr) {
            LogLine(1, "CopyAttachment-Failed Lock BLOCKID for $FILE Field", 0, 0);
            return false;
        }
        const notes::BYTE* p = locked.bytes();
        const notes::BYTE* end = p + value_length;
        if (notes::ValueType(p, value_length) != notes::TYPE_OBJECT) {
            LogLine(1, "CopyAttachment-$FILE Field is not an object", 0, 0);
            return false;
        }
        // Skips the value's two-byte type word before the header.
        p += 2;
        const notes::STATUS s = notes::ODSRead(p, end, header);
        if (s != notes::NOERROR) {
            LogLine(1, "CopyAttachment-Failed to read $FILE header", 0, s);
            return false;
        }
        // The name length is clamped to the bytes left in the value.
        const std::size_t name_length =
            std::min<std::size_t>(header.FileNameLength, static_cast<std::size_t>(end - p));
        file_name.assign(reinterpret_cast<const char*>(p), name_length);
        // The name ends at its first NUL, if it has one.
        file_name.resize(std::strlen(file_name.c_str()));
    }
    const notes::DBHANDLE from = DatabaseOf(source);
    const notes::DBHANDLE to = DatabaseOf(destination);

    notes::DWORD size = 0;
    notes::WORD object_class = 0;
    notes::WORD privileges = 0;
    notes::STATUS s = notes::NSFDbGetObjectSize(from, header.Header.RRV, header.Header.ObjectType,
                                                &size, &object_class, &privileges);
    if (s != notes::NOERROR) {
        LogLine(0, "CopyAttachment-Failed to read Object Size", 0, s);
        return false;
    }
    notes::MemoryGuard data;
    // The whole object is read into memory at once, however large it is.
    s = notes::NSFDbReadObject(from, header.Header.RRV, 0, size, data.out());
    if (s != notes::NOERROR) {
        LogLine(0, "CopyAttachment-Failed to read Object", 0, s);
        return false;
    }
    NewObject copy;
    copy.db = to;
    s = notes::NSFDbAllocObject(to, size, object_class, privileges, &copy.id);
    if (s != notes::NOERROR) {
        LogLine(1, "CopyAttachment-Failed to allocate new Object", 0, s);
        // Clearing the id keeps the guard from freeing an object that was never allocated.
        copy.id = 0;
        return false;
    }
    // A zero-size object is allocated but not written.
    if (size > 0) {
        s = notes::NSFDbWriteObject(to, copy.id, data.get(), 0, size);
        if (s != notes::NOERROR) {
            LogLine(1, "CopyAttachment-Failed to write new object", 0, s);
            return false;
        }
    }
    // The header is pointed at the new object, FILEFLAG_SIGN is cleared, and the length of the
    // name as kept is recorded.
    header.Header.RRV = copy.id;
    header.Flags &= static_cast<notes::WORD>(~notes::FILEFLAG_SIGN);
    header.FileNameLength = static_cast<notes::WORD>(file_name.size());

    std::vector<notes::BYTE> item;
    try {
        item.assign(notes::ODSLengthOf<notes::FILEOBJECT>() + file_name.size(), 0);
    } catch (const std::bad_alloc&) {
        LogLine(1, "CopyAttachment-Failed to Allocate memory for attachment %d", 0, 0,
                static_cast<int>(size));
        return false;
    }
    notes::BYTE* p = item.data();
    notes::ODSWrite(p, item.data() + item.size(), header);
    if (!file_name.empty()) {
        std::memcpy(p, file_name.data(), file_name.size());
    }
    s = notes::NSFItemAppend(destination, notes::ITEM_SIGN, kFileItem, 0, notes::TYPE_OBJECT,
                             item.data(), static_cast<notes::DWORD>(item.size()));
    if (s != notes::NOERROR) {
        LogLine(1, "CopyAttachment-Failed to creaet new object", 0, s);
        return false;
    }
    // From here the new object belongs to the appended item and is no longer freed.
    copy.keep = true;
    return true;
}

// Items that can't be locked, are too short, are not objects or have an unreadable header are
// skipped. Free failures are not checked.
void FreeAttachmentObjects(notes::NOTEHANDLE note) {
    const notes::DBHANDLE db = DatabaseOf(note);
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    notes::STATUS s = notes::NSFItemInfo(note, kFileItem, 0, &item, nullptr, &value, &length);
    while (s == notes::NOERROR) {
        notes::LockedBlock locked(value);
        if (locked.get() != nullptr && length >= 2 &&
            notes::ValueType(locked.bytes(), length) == notes::TYPE_OBJECT) {
            const notes::BYTE* p = locked.bytes() + 2;
            notes::FILEOBJECT header;
            if (notes::ODSRead(p, locked.bytes() + length, header) == notes::NOERROR) {
                notes::NSFDbFreeObject(db, header.Header.RRV);
            }
        }
        s = notes::NSFItemInfoNext(note, item, kFileItem, 0, &item, nullptr, &value, &length);
    }
}

}  // namespace zodo
