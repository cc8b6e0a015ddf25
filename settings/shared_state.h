// SharedState: the block that the server processes of one partition share
// (reference count, log switches, cache generation, server configuration),
// or a private stand-in for it in one process.
//
// Layout: STORAGE CONTRACT between processes of different builds that run
// on one data directory at the same time; fields are only ever appended.
// The block is kSharedStateSize bytes; a new block is all zero.
//
// AttachSharedState creates or attaches the block (notes.ini LKLocalMem "y"
// asks for private memory) and counts this process in; ReleaseSharedState
// drops the reference. Between the two, GetSharedState() points at the
// block; before and after it is null and the accessors below fall back to
// process-wide values (the log switches) or the defaults (the server
// configuration).
//
// Concurrency: no lock spans processes. The generation is raised with an
// atomic add in the mapping (two processes asking for a reload at the same
// moment raise it twice rather than once: either way every cache rebuilds).
// The scalar configuration fields are read and written atomically one by
// one; the filter formula is written only while its process is alone in the
// pipeline, and readers take a copy. Attach and release run on the
// initialising thread under CacheLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace zodo {

constexpr std::size_t kSharedStateSize = 6192;
constexpr std::size_t kFilterFormulaSize = 4096;

struct SharedState {
    std::uint16_t referenceCount;  // kept by platform/shared_memory.h
    notes::BYTE allowExternalUsers;
    notes::BYTE reserved1;
    notes::WORD databaseSwitch;
    notes::WORD debugSwitch;
    notes::WORD cacheGeneration;
    notes::BYTE privateFlag;
    notes::BYTE useServerAccess;
    notes::BYTE restrictUserCache;
    notes::BYTE cacheGroupsAndUsers;
    notes::BYTE reserved2[2];
    notes::DWORD refreshCacheInterval;           // minutes; 0 never
    notes::DWORD userGroupRefreshCacheInterval;  // minutes
    notes::BYTE timeStampEmails;
    notes::BYTE signAutomaticMail;
    notes::BYTE reserved3[2];
    char filterFormula[kFilterFormulaSize];
};
static_assert(sizeof(SharedState) <= kSharedStateSize);

// The server configuration as one process reads it (a copy).
struct ServerSettings {
    bool useServerAccess = false;
    bool restrictUserCache = false;
    bool allowExternalUsers = false;
    std::string filterFormula;
    bool cacheGroupsAndUsers = false;
    notes::DWORD refreshCacheInterval = 0;
    notes::DWORD userGroupRefreshCacheInterval = 720;
    bool timeStampEmails = false;
    // Auto-replies and delivery or read reports are signed too
    // (SignAutomaticMail "1"); by default they are left alone.
    bool signAutomaticMail = false;
};

enum class SharedAttach {
    Created,   // this process created the shared block
    Attached,  // another process holds it too
    Private,   // LKLocalMem, or shared memory refused: private memory
    Failed,    // not even private memory
};

// Creates or attaches the block and binds the log switches to it. The log
// switches keep the values they had in this process when the block is new.
SharedAttach AttachSharedState();

// Drops this process's reference; the switches fall back to process-wide
// values (keeping the block's current ones). Safe without a block.
void ReleaseSharedState();

// The block, or null when none is attached.
SharedState* GetSharedState();

// The reference count of the attached block (0 without one).
std::uint16_t SharedReferenceCount();

// The cache generation (0 without a block); RaiseCacheGeneration adds 1
// atomically and returns the new value.
notes::WORD CacheGeneration();
notes::WORD RaiseCacheGeneration();

// The server configuration in the block (defaults without one), and its
// replacement. StoreServerSettings without a block does nothing. Without
// `with_filter` the filter formula is left empty: readers of the scalar
// values then never touch the text a rebuild may be rewriting.
ServerSettings LoadServerSettings(bool with_filter = true);
void StoreServerSettings(const ServerSettings& settings);

}  // namespace zodo
