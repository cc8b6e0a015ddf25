// The store's view of an open database handle: its path, its SQLite
// connection and the view designs it has read.
//
// File format (one SQLite file per database, WAL journal). This schema is a
// storage contract; kFormat names its version and a file of another
// version is refused as "not a database".
//   meta(key, value)           format, class, info
//   notes(id, unid, class, flags, parent_unid, created, modified,
//         profile, deleted)    one row per note; deleted rows are stubs
//   items(note, seq, name, flags, value)   value = raw bytes, type word first
//   objects(id, class, privileges, data)
//   design_names(class, name, note)        each alias of a design's $TITLE
//   view_entries(view, sk, note, key, cols)  the views' indexes
//   notes_stubs                mailboxes only: an index of the deletion
//                              stubs by time, for their purge
// Times are stored as Julian day * 8640000 + hundredths.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "notes/store/sqlite_conn.h"
#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::store {

constexpr const char* kFormat = "zodo-nsf/1";

struct ViewDesign;

struct Database {
    std::string path;  // relative to the data directory, '/' separated
    std::filesystem::path file;
    bool is_mailbox = false;  // mail.box and its numbered siblings
    // The file the connection was opened on, and SQLite's data_version
    // when it last came out of the database cache (db_pool.h).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The WAL journal this connection holds open (0/0: not known). It stays
    // the same file while the connection is open.
    std::uint64_t wal_device = 0;
    std::uint64_t wal_inode = 0;
    std::int64_t data_version = -1;
    Connection conn;
    // View designs as last read (under conn.mutex()); re-read when the
    // database's design generation moves. They stay with the connection
    // while it waits in the database cache.
    std::int64_t design_generation = -1;
    std::vector<std::shared_ptr<const ViewDesign>> views;
    // A mailbox's index of deletion stubs is known to exist (note.cpp).
    bool stub_index = false;
};

std::shared_ptr<Database> FindDatabase(DBHANDLE db);

// Checks `path` and gives its normalised relative form and its file.
// ERR_BAD_PARAM for an empty path, ERR_PATH_OUTSIDE_DATA for an absolute
// one or one that climbs out of the data directory.
STATUS ResolveDatabasePath(const char* path, std::string* relative, std::filesystem::path* file);

// TIMEDATE <-> stored integer.
std::int64_t TimeToInt(const TIMEDATE& t);
TIMEDATE IntToTime(std::int64_t v);

// Batches: every write through `db` between BeginBatch and CommitBatch
// is one transaction (RollbackBatch undoes all of it). The handle must not
// be shared with other threads meanwhile: they would join the batch.
STATUS BeginBatch(DBHANDLE db);
STATUS CommitBatch(DBHANDLE db);
void RollbackBatch(DBHANDLE db);

// Makes the object an item value refers to (a TYPE_OBJECT value: a
// FILEOBJECT, then the file name) follow the value from database `from`
// into database `to`: the object's bytes, class and privileges are copied
// into a new object of `to` and the value's reference is rewritten to it.
// Any other value, or `from` and `to` the same file, is left as it is. The
// new object is its own transaction of `to` (nested in a batch of it), so
// a copy whose note is never stored leaves the object behind in `to`.
// Takes each database's mutex in turn, never both (caller holds neither).
// ERR_ODS for a damaged reference; ERR_BAD_PARAM when `from` has no such
// object (a reference to nothing is never carried over as a number that
// names another object in `to`).
STATUS CarryObject(Database& from, Database& to, RawValue* value);

// Gives the design generation a new value (call inside a write
// transaction). The value is random, not counted up: a connection that
// read designs inside a transaction rolled back afterwards must not take
// another connection's later change for the generation it already knows.
STATUS BumpDesignGeneration(Database& db);

}  // namespace notes::store
