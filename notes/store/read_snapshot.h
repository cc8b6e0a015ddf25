// The calling thread's read snapshot (platform/nsf_db.h ReadSnapshot), as
// the connections see it (sqlite_conn.h).
#pragma once

#include <cstdint>
#include <memory>

#include "notes/store/sqlite_conn.h"

namespace notes::store {

// The calling thread's open snapshot (an address no other thread's open
// snapshot has), or null when it has none.
const void* ThreadSnapshot();

// Which scope of the calling thread is open: a number no earlier scope of
// any thread had, or 0 when none is open. What a thread learns of a file
// once within a scope (its identity) may be kept for that scope.
std::uint64_t ThreadSnapshotSerial();

// Writes are numbered in the order they commit, process-wide. A snapshot
// read begun at number N misses a write of this thread numbered above N.
std::uint64_t LatestWriteNumber();
std::uint64_t ThreadLatestWriteNumber();
// Numbers a write the calling thread has just committed.
void CountThreadWrite();

// Remembers that the calling thread's snapshot claimed the connection of
// `link`, so that its end frees the connection.
void RememberSnapshotClaim(const std::shared_ptr<SnapshotLink>& link);

}  // namespace notes::store
