// Memory handles of the store: plain buffers (OSMemAlloc and the buffers
// operations hand out) and note pools (the pool of an open note, whose
// blocks are its items; see note.h for the block numbering).
#pragma once

#include <vector>

#include "platform/types.h"

namespace notes::store {

// A new memory handle holding `bytes`.
MEMHANDLE NewBuffer(std::vector<BYTE> bytes);
// A pool handle for an open note; freed by DropNotePool when it closes.
MEMHANDLE NewNotePool(NOTEHANDLE note);
void DropNotePool(MEMHANDLE pool);
// The note whose pool `pool` is; Null for any other handle.
NOTEHANDLE NotePoolOwner(MEMHANDLE pool);

}  // namespace notes::store
