// The database cache: connections of closed database handles, kept for the
// next open of the same file.
//
// What it is for. The mail pipeline opens and closes the same few databases
// for every message; a fresh SQLite connection costs a file open, a schema
// read and the view designs. A handle's Database goes back here when its
// last user lets go (NSFDbClose and every note or collection of that
// handle), with its prepared statements and view designs, and NSFDbOpen of
// that file takes it again instead of opening a connection.
//
// Keeping up with the file. A connection sees other connections' commits by
// itself; the view designs it read are re-checked by the design generation
// on every use (view_index.h). Taking a connection again checks that the
// file at the path is still the file it was opened on (device and inode): a
// file deleted or replaced on disk (NSFDbCreate with force, a copy moved
// into place) drops the idle connections of the old one, and with them the
// old file's WAL journal left at the path (SQLite keeps the journal of a
// moved file; the new file would replay it). When another
// connection changed the file meanwhile (SQLite's data_version), the format
// is checked again, so a file rewritten in place under the same inode is
// still refused if it is no longer a database.
//
// Limits. At most kMaxIdlePerFile idle connections per file (the router's
// threads) and kMaxIdleTotal in all; past them the least recently returned
// one is closed. A handle closed inside an open transaction (a batch never
// committed) is rolled back and closed, never kept.
//
// Threads. Every open handle still has its own connection: an idle one is
// handed to one opener only. The pool's own lock is never held while a
// connection is opened or closed. A forked child neither takes nor closes
// the connections it inherited (SQLite connections do not survive fork).
//
// BUGS. An idle connection keeps its file open, and with it the WAL
// journal. A file moved into place over a database is safe when it comes
// without a WAL of its own (closed cleanly); one copied with its -wal over
// a database that any process still holds open is not, cache or no cache.
#pragma once

#include <filesystem>
#include <memory>

#include "notes/store/database.h"

namespace notes::store {

constexpr std::size_t kMaxIdlePerFile = 8;
constexpr std::size_t kMaxIdleTotal = 64;

// An idle Database of `file` opened on the file (device, inode), or null.
// Idle connections of `file` opened on another file are closed, and the WAL
// journal each held is removed when it is still at the path (only do this
// when the file at the path is not theirs: SQLite keeps a moved file's
// journal). Device and inode 0 drop every idle one of a file that is gone.
std::unique_ptr<Database> TakeIdleDatabase(const std::filesystem::path& file, std::uint64_t device,
                                           std::uint64_t inode);

// Hands `db` (no other user left) to the pool, or closes it.
void ReturnDatabase(std::unique_ptr<Database> db);

// Closes the idle connections of `file` (before the store itself deletes or
// replaces it, journal included), or of every file.
void DropIdleDatabases(const std::filesystem::path& file);
void DropIdleDatabases();

struct PoolCounters {
    std::size_t idle = 0;    // connections waiting now
    std::size_t reused = 0;  // opens served from the pool so far
};
PoolCounters DatabasePoolCounters();

}  // namespace notes::store
