// Database objects read and written in place, for the platform's own
// callers that hold the bytes already (the MIME importer and exporter):
// the same objects as platform/nsf_object.h, without a memory handle in
// between.
//
// Memory. The bytes go between the caller's buffer and the file through
// SQLite's incremental blob I/O, so an object of N bytes costs N bytes of
// the caller's buffer and nothing more: no copy of the whole object is
// made on the way (SQLite's page cache holds a few pages of it at a time).
#pragma once

#include <string>
#include <string_view>

#include "notes/store/sqlite_conn.h"
#include "platform/types.h"

namespace notes::store {

// Writes `bytes` at `offset` of object `object_id` (caller holds
// conn.mutex() and a write transaction). ERR_BAD_PARAM when there is no
// such object or the bytes would run past its end.
STATUS WriteObjectBytes(Connection& conn, DWORD object_id, DWORD offset, std::string_view bytes);

// Reads object `object_id` of `db` whole into `out` (replacing what it
// held). ERR_BAD_PARAM when there is no such object.
STATUS ReadObjectBytes(DBHANDLE db, DWORD object_id, std::string* out);

// A new object of `db` holding `bytes` (one transaction); `*object_id`
// receives its id.
STATUS StoreObjectBytes(DBHANDLE db, std::string_view bytes, WORD object_class, WORD privileges,
                        DWORD* object_id);

}  // namespace notes::store
