// Database objects: numbered byte blobs inside a database (attachments,
// large MIME content). An item refers to one by its id (nsf_item.h,
// NSFItemAppendObject; the reference layout is the FILEOBJECT of
// notes/ods).
//
// Objects live in the database, not in a note: each call here is its own
// transaction, and an object stays until NSFDbFreeObject, whatever happens
// to the notes that refer to it.
//
// Identifiers. An object id is unique within its database and is never
// given out again, not even after NSFDbFreeObject: a reference left in
// some note then finds nothing (ERR_BAD_PARAM) instead of another note's
// object. Ids of different databases are unrelated; a note copied into
// another database (NSFItemCopy, MailTransferMessageLocal) takes copies of
// its objects there, under new ids, and its `$FILE` references are
// rewritten to them.
#pragma once

#include "platform/types.h"

namespace notes {

// Object types passed to NSFDbAllocObject, kept with the object.
constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
constexpr WORD OBJECT_FILE = 0x0000;

// Allocates an object of `size` zero bytes; `*object_id` receives its id.
STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD object_class, WORD privileges,
                        DWORD* object_id);
// Changes the object's size, keeping the id and the bytes that still fit.
STATUS NSFDbReallocObject(DBHANDLE db, DWORD object_id, DWORD size);
// Writes `length` bytes of the buffer `data` (from its start) at `offset`
// of the object. ERR_BAD_PARAM when they would run past the object's end
// or past the buffer's.
STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, MEMHANDLE data, DWORD offset, DWORD length);
// Reads `length` bytes at `offset` (MAXDWORD: to the end) into a new memory
// handle that the caller frees with OSMemFree.
STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length, MEMHANDLE* data);
STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD object_id, WORD object_type, DWORD* size,
                          WORD* object_class, WORD* privileges);
STATUS NSFDbFreeObject(DBHANDLE db, DWORD object_id);

constexpr DWORD MAXDWORD = 0xFFFFFFFF;

}  // namespace notes
