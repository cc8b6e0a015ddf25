// Memory handles and block locking.
#include "notes/store/memory.h"

#include <cstring>
#include <memory>
#include <new>

#include "notes/core/handle_table.h"
#include "notes/store/note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes::store {

namespace {

struct MemoryBlock {
    std::vector<BYTE> bytes;
    NOTEHANDLE note = NOTEHANDLE::Null;  // set for a note's pool
};

HandleTable<MemoryBlock>& Blocks() {
    static HandleTable<MemoryBlock> table;
    return table;
}

}  // namespace

MEMHANDLE NewBuffer(std::vector<BYTE> bytes) {
    auto block = std::make_shared<MemoryBlock>();
    block->bytes = std::move(bytes);
    return static_cast<MEMHANDLE>(Blocks().Add(std::move(block)));
}

MEMHANDLE NewNotePool(NOTEHANDLE note) {
    auto block = std::make_shared<MemoryBlock>();
    block->note = note;
    return static_cast<MEMHANDLE>(Blocks().Add(std::move(block)));
}

void DropNotePool(MEMHANDLE pool) {
    Blocks().Remove(static_cast<std::uint32_t>(pool));
}

NOTEHANDLE NotePoolOwner(MEMHANDLE pool) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(pool));
    return block ? block->note : NOTEHANDLE::Null;
}

}  // namespace notes::store

namespace notes {

using store::Blocks;

STATUS OSMemAlloc(WORD, DWORD size, MEMHANDLE* handle) {
    if (handle == nullptr) {
        return ERR_BAD_PARAM;
    }
    *handle = MEMHANDLE::Null;
    try {
        *handle = store::NewBuffer(std::vector<BYTE>(size, 0));
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return ERR_NO_MEMORY;
    }
    return NOERROR;
}

STATUS OSMemFree(MEMHANDLE handle) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(handle));
    if (!block || block->note != NOTEHANDLE::Null) {
        return ERR_INVALID_HANDLE;
    }
    Blocks().Remove(static_cast<std::uint32_t>(handle));
    return NOERROR;
}

STATUS OSMemGetSize(MEMHANDLE handle, DWORD* size) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(handle));
    if (!block || block->note != NOTEHANDLE::Null) {
        return ERR_INVALID_HANDLE;
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(block->bytes.size());
    }
    return NOERROR;
}

STATUS OSMemRealloc(MEMHANDLE handle, DWORD size) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(handle));
    if (!block || block->note != NOTEHANDLE::Null) {
        return ERR_INVALID_HANDLE;
    }
    try {
        block->bytes.resize(size, 0);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    return NOERROR;
}

void* OSLockObject(MEMHANDLE handle) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(handle));
    if (!block || block->note != NOTEHANDLE::Null) {
        return nullptr;
    }
    // A zero-sized buffer still gives a usable, distinct pointer.
    if (block->bytes.empty()) {
        block->bytes.reserve(1);
    }
    return block->bytes.data();
}

void OSUnlockObject(MEMHANDLE) {}

void* OSLockBlock(BLOCKID id) {
    auto block = Blocks().Get(static_cast<std::uint32_t>(id.pool));
    if (!block) {
        return nullptr;
    }
    if (block->note != NOTEHANDLE::Null) {
        return store::LockItemBlock(block->note, id.offset);
    }
    if (id.offset > block->bytes.size()) {
        return nullptr;
    }
    if (block->bytes.empty()) {
        block->bytes.reserve(1);
    }
    return block->bytes.data() + id.offset;
}

void OSUnlockBlock(BLOCKID) {}

}  // namespace notes
