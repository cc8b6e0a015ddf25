// Platform memory: movable memory handles, and the blocks (BLOCKID) that
// name a value inside a handle's pool.
//
// Whoever receives a MEMHANDLE from OSMemAlloc or from an operation that
// hands out a buffer (NIFReadEntries, NSFDbReadObject, NSFProfileGetField,
// NSFNoteGetResponses) frees it with OSMemFree; MemoryGuard in
// platform/guards.h does so on every path. A pointer from OSLockObject or
// OSLockBlock stays valid until the handle is freed (or, for the value
// blocks of a note, until that item is changed or the note closed); the
// unlock calls are kept for symmetry and check nothing.
//
// BUGS: a freed handle's number is never reused within a process, so a
// stale handle fails cleanly instead of reaching another buffer.
#pragma once

#include "platform/types.h"

namespace notes {

// Memory type passed to OSMemAlloc; kept for the callers' sake, unused.
constexpr WORD MEM_SHARE = 0x8000;

// Allocates `size` zero-filled bytes. ERR_NO_MEMORY when it can't.
STATUS OSMemAlloc(WORD type, DWORD size, MEMHANDLE* handle);
// Frees a handle from OSMemAlloc or from an operation's buffer.
// ERR_INVALID_HANDLE for an unknown handle or the pool of an open note,
// which closes with its note.
STATUS OSMemFree(MEMHANDLE handle);
STATUS OSMemGetSize(MEMHANDLE handle, DWORD* size);
// Grows or shrinks the buffer, keeping its contents (new bytes are zero).
STATUS OSMemRealloc(MEMHANDLE handle, DWORD size);
// The buffer's first byte; nullptr for an unknown handle.
void* OSLockObject(MEMHANDLE handle);
void OSUnlockObject(MEMHANDLE handle);

// The bytes a block names: for a memory handle, the buffer at `offset`; for
// an item's value block (nsf_item.h), the raw value, type word first.
// nullptr when the block is null, unknown or past the buffer's end.
void* OSLockBlock(BLOCKID block);
void OSUnlockBlock(BLOCKID block);

}  // namespace notes
