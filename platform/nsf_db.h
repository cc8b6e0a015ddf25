// Databases: open, create, close, path and information.
//
// A database is named by its path relative to the data directory
// ("zodo.nsf", "mail/ann.nsf", "mail.box"). Absolute paths and paths that
// climb out of the data directory through ".." are refused with
// ERR_PATH_OUTSIDE_DATA: database names come from documents and templates,
// and none of them may reach another file of the machine.
//
// A database of another server is named "SERVER!!path"
// (OSPathNetConstruct). This server reaches no other: NSFDbOpen refuses
// such a path with ERR_SERVER_NOT_REACHABLE.
//
// A DBHANDLE from NSFDbOpen or NSFDbReopen is closed by its receiver with
// NSFDbClose (DatabaseGuard in platform/guards.h). Several handles, threads
// and processes may have the same database open at once; each handle has
// its own connection to the file.
#pragma once

#include "platform/types.h"

namespace notes {

// Database classes for NSFDbCreate.
constexpr WORD DBCLASS_NOTEFILE = 0xFF01;

// Size of the information buffer of NSFDbInfoGet.
constexpr WORD NSF_INFO_SIZE = 128;
// What NSFDbInfoParse and NSFDbInfoModify read or change.
constexpr WORD INFOPARSE_TITLE = 0;
constexpr WORD INFOPARSE_CATEGORIES = 1;
constexpr WORD INFOPARSE_CLASS = 2;         // the template name, when it is a template
constexpr WORD INFOPARSE_DESIGN_CLASS = 3;  // the template the design comes from

// Opens the database at `path`. ERR_NOEXIST when the file does not exist,
// ERR_SERVER_NOT_REACHABLE for a path on another server, ERR_PATH_OUTSIDE_DATA, ERR_NOT_A_DATABASE
// for a file that is not one of ours (or is damaged). Raises EM_NSFDBOPENEXTENDED (after) with the
// result.
STATUS NSFDbOpen(const char* path, DBHANDLE* db);

// Longest path OSPathNetConstruct writes, terminating zero included.
constexpr WORD MAXPATH = 256;

// The path by which NSFDbOpen reaches database `file` of `server` into
// `path` (MAXPATH bytes): `file` itself when `server` is null, empty or
// names this server (notes.ini ServerName, compared in canonical form
// without regard to case), else "SERVER!!file". `port` is accepted and not
// used. ERR_BAD_PARAM for a null or empty file or a null path,
// ERR_BUFFER_TOO_SMALL (path left empty) when it does not fit.
STATUS OSPathNetConstruct(const char* port, const char* server, const char* file, char* path);

// Creates an empty database at `path` (folders are created as needed).
// ERR_DB_EXISTS when the file exists and `force` is false; with `force`
// an existing file is replaced.
STATUS NSFDbCreate(const char* path, WORD db_class, bool force);

// The ids of the database's documents (no design notes, no profile
// documents, none deleted) in note-id order, which is the order they were
// made in: oldest first. A new memory handle in `*id_table` holding a DWORD
// count followed by count NOTEIDs, which the caller frees (MemoryGuard);
// `*count` (may be null) gets the count. ERR_INVALID_HANDLE for a handle
// that is not open. Reads every id: its cost grows with the database.
STATUS NSFDbGetDocumentIds(DBHANDLE db, DWORD* count, MEMHANDLE* id_table);

// Closes a handle. ERR_INVALID_HANDLE when it is not open.
STATUS NSFDbClose(DBHANDLE db);

// Opens a second handle on the database of `db`.
STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* reopened);

// The database's path relative to the data directory, zero terminated,
// cut to `size` - 1 bytes.
STATUS NSFDbPathGet(DBHANDLE db, char* path, WORD size);

// The database's information: a text of at most NSF_INFO_SIZE - 1 bytes,
// fields separated by '\n' (title, categories, class, design class).
STATUS NSFDbInfoGet(DBHANDLE db, char* info);
STATUS NSFDbInfoSet(DBHANDLE db, const char* info);
// Copies one field of an information text into `buffer` (zero terminated,
// cut to `size` - 1 bytes); an absent field gives the empty text.
void NSFDbInfoParse(const char* info, WORD what, char* buffer, WORD size);
// Replaces one field of an information text in place; the result is cut
// to NSF_INFO_SIZE - 1 bytes.
void NSFDbInfoModify(char* info, WORD what, const char* text);

// When a document of the database was last saved or deleted (by any
// process), in `*data_modified`; design notes count too. `*non_data_modified`
// (may be null) gets the same time. An empty database gives the zero time.
STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* data_modified, TIMEDATE* non_data_modified);

// One state of every database, for the reads of a piece of work.
//
// While a ReadSnapshot lives on a thread, the reads this thread makes see
// each database as it stood at the first read of it, instead of taking a
// read transaction (and its file locks) per statement; a database closed
// and opened again within the scope starts a new state. Every thread reads
// its own writes: a write by this thread ends the state, and so does a
// write by any other thread before that thread reads through a handle
// this scope holds (a handle the threads share; until it writes, it reads
// within this scope's state). Other writers' commits are seen by the first
// read after the scope. Scopes nest: the outermost one ends the reads.
// Meant for work of a few milliseconds (a message, a user): an open read
// holds back the journal's checkpoint.
class ReadSnapshot {
  public:
    ReadSnapshot();
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
};

}  // namespace notes
