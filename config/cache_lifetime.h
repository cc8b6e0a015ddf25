// The life of the process's signature cache: when it is built, when it is
// stale (a higher shared generation, older than RefreshCacheInterval, older
// than the newest configuration change), and the process-wide locks and
// counter that keep a rebuild away from messages in progress.
//
// Rules:
//   - RefreshCache(1) only raises the shared generation; every process
//     rebuilds at its own next chance.
//   - RefreshCache(0) rebuilds when there is no cache or it was built at a
//     lower generation, or when a passing failure of the store (busy,
//     locked, an I/O error, a full disk) kept the last build from reading
//     everything (SignatureCache::Incomplete), at most every 5 seconds. The pipeline calls it only
//     from a message that is alone in the process (ActiveMessageCount 1 under ThreadCountLock), so
//     no message ever uses a cache while it is replaced.
//   - CacheLock serialises initialisation and unload; ThreadCountLock the
//     rebuild decision. They are never held together.
//
// Ownership: the cache belongs to this file; CurrentSignatureCache() hands
// out a pointer that stays valid while the caller is counted in
// ActiveMessageCount (a rebuild waits for it to be alone).
#pragma once

#include "platform/atomic_counter.h"
#include "platform/critical_section.h"
#include "platform/types.h"

namespace zodo {

class SignatureCache;

CriticalSection& CacheLock();
CriticalSection& ThreadCountLock();
AtomicCounter& ActiveMessageCount();

// The process's cache, or null.
SignatureCache* CurrentSignatureCache();
// The generation and time at which the current cache was built (0 and "no
// time" without one).
notes::WORD CacheBuiltGeneration();
notes::TIMEDATE CacheBuiltTime();

// request 1: raise the shared generation. request 0: rebuild when missing
// or stale (reloads the server configuration first, logs
// "RefreshCache-Cache Loaded:ID=%d", then updates the server document's
// checksums). Never throws.
void RefreshCache(notes::BYTE request);

// The note carries an item LKReloadCache (any type or value).
bool RefreshCacheEmailCheck(notes::NOTEHANDLE note);

// The cache must be rebuilt: older than RefreshCacheInterval minutes, or
// an entry of view "UpdatedConfig" (newest modification first) is later
// than the cache's build time. A server document whose only difference
// from what the cache saw is bookkeeping (the checksums any process's
// rebuild writes, settings/config_checksum.h) is passed over: several
// processes on one configuration database would otherwise make each other
// rebuild for ever. Every failure to look answers false.
bool IsConfigChanged(notes::DBHANDLE db);

// Destroys the cache (unload).
void DestroySignatureCache();

}  // namespace zodo
