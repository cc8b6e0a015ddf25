// The data documents of a database: what a router, a view index or a tool
// walks when it goes over "every document". Notes of class 1 (documents)
// that are not deleted and are not profile documents, in note-id order
// (the order they were created in).
//
// Callers get note ids only and open each note themselves, so that their
// opens raise the notifications a note open raises; a note may be deleted
// between the listing and the open (NSFNoteOpen then says so).
#pragma once

#include <vector>

#include "notes/store/database.h"
#include "platform/types.h"

namespace notes::store {

// The ids of `db`'s documents. The caller holds `db.conn.mutex()`.
// NOERROR, or the status of a failed SQLite read (`ids` then partial).
STATUS ListDocuments(Database& db, std::vector<NOTEID>* ids);

// The same for an open handle; takes the connection's lock itself.
// ERR_INVALID_HANDLE for a handle that is not open.
STATUS ListDocuments(DBHANDLE db, std::vector<NOTEID>* ids);

}  // namespace notes::store
