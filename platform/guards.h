// RAII guards for what the platform hands out: each closes, frees or
// unlocks its handle when it leaves scope, on every path. Move-only.
//
//   DatabaseGuard db;     NSFDbOpen(path, db.out());      -> NSFDbClose
//   NoteGuard note;       NSFNoteOpen(..., note.out());   -> NSFNoteClose
//   CollectionGuard c;    NIFOpenCollection(..., c.out()) -> NIFCloseCollection
//   MemoryGuard mem;      NIFReadEntries(..., mem.out(), ...) -> OSMemFree
//   LockedBlock value(block);  value.get()                 -> OSUnlockBlock
//
// release() hands the handle back without closing it.
#pragma once

#include <utility>

#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

template <typename Handle, STATUS (*Close)(Handle)>
class HandleGuard {
  public:
    HandleGuard() = default;
    explicit HandleGuard(Handle handle) : handle_(handle) {}
    ~HandleGuard() { reset(); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    HandleGuard(HandleGuard&& other) noexcept : handle_(other.release()) {}
    HandleGuard& operator=(HandleGuard&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    Handle get() const { return handle_; }
    // For the out parameter of an open call; closes what it held first.
    Handle* out() {
        reset();
        return &handle_;
    }
    explicit operator bool() const { return handle_ != Handle::Null; }
    Handle release() { return std::exchange(handle_, Handle::Null); }
    void reset(Handle handle = Handle::Null) {
        if (handle_ != Handle::Null) {
            Close(handle_);
        }
        handle_ = handle;
    }

  private:
    Handle handle_ = Handle::Null;
};

using DatabaseGuard = HandleGuard<DBHANDLE, NSFDbClose>;
using NoteGuard = HandleGuard<NOTEHANDLE, NSFNoteClose>;
using CollectionGuard = HandleGuard<HCOLLECTION, NIFCloseCollection>;
using MemoryGuard = HandleGuard<MEMHANDLE, OSMemFree>;

// A block locked for reading or writing; unlocked when the guard goes.
class LockedBlock {
  public:
    explicit LockedBlock(BLOCKID block) : block_(block), data_(OSLockBlock(block)) {}
    ~LockedBlock() {
        if (data_ != nullptr) {
            OSUnlockBlock(block_);
        }
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    // nullptr when the block could not be locked.
    void* get() const { return data_; }
    const BYTE* bytes() const { return static_cast<const BYTE*>(data_); }

  private:
    BLOCKID block_;
    void* data_;
};

// A memory handle locked for as long as the guard lives.
class LockedObject {
  public:
    explicit LockedObject(MEMHANDLE handle) : handle_(handle), data_(OSLockObject(handle)) {}
    ~LockedObject() {
        if (data_ != nullptr) {
            OSUnlockObject(handle_);
        }
    }
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;
    void* get() const { return data_; }
    const BYTE* bytes() const { return static_cast<const BYTE*>(data_); }

  private:
    MEMHANDLE handle_;
    void* data_;
};

}  // namespace notes
