#include "notes/store/documents.h"

#include <cstring>
#include <mutex>

#include "notes/store/memory.h"
#include "platform/nsf_db.h"

#include "platform/status.h"

namespace notes::store {

STATUS ListDocuments(Database& db, std::vector<NOTEID>* ids) {
    if (ids == nullptr) {
        return ERR_BAD_PARAM;
    }
    Stmt all = db.conn.Prepare(
        "SELECT id FROM notes WHERE class = 1 AND deleted = 0 AND profile IS NULL ORDER BY id");
    if (!all.ok()) {
        return ERR_DB_IO;
    }
    int rc;
    while ((rc = all.Step()) == SQLITE_ROW) {
        ids->push_back(static_cast<NOTEID>(all.Int(0)));
    }
    return rc == SQLITE_DONE ? NOERROR : StatusFromSqlite(rc);
}

STATUS ListDocuments(DBHANDLE db, std::vector<NOTEID>* ids) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    return ListDocuments(*database, ids);
}

}  // namespace notes::store

namespace notes {

STATUS NSFDbGetDocumentIds(DBHANDLE db, DWORD* count, MEMHANDLE* id_table) {
    if (id_table == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::vector<NOTEID> ids;
    if (const STATUS s = store::ListDocuments(db, &ids); s != NOERROR) {
        return s;
    }
    const DWORD n = static_cast<DWORD>(ids.size());
    std::vector<BYTE> bytes(4 + 4 * ids.size());
    std::memcpy(bytes.data(), &n, 4);
    if (!ids.empty()) {
        std::memcpy(bytes.data() + 4, ids.data(), 4 * ids.size());
    }
    if (count != nullptr) {
        *count = n;
    }
    *id_table = store::NewBuffer(std::move(bytes));
    return NOERROR;
}

}  // namespace notes
