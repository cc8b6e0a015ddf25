// The calling thread's read snapshot (platform/nsf_db.h ReadSnapshot), as
// the connections (sqlite_conn.h) and the readers of files see it.
#pragma once

#include <sys/stat.h>
#include <cstdint>

#include <memory>
#include <string>

#include "notes/store/sqlite_conn.h"

namespace notes::store {

// The calling thread's open snapshot (an address no other thread's open
// snapshot has), or null when it has none.
const void* ThreadSnapshot();

// stat(2) of `path`, asked of the system once per scope of the calling
// thread (every call outside a scope asks): what the scope's work learns
// of a file it keeps for the scope. Only successful answers are kept.
// ForgetSnapshotStat drops what is kept of `path` (the thread wrote it).
int StatOncePerSnapshot(const std::string& path, struct stat* info);
void ForgetSnapshotStat(const std::string& path);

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
