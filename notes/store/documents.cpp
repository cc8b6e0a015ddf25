#include "notes/store/documents.h"

#include <mutex>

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
