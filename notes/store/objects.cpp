// Database objects.
#include <cstring>
#include <mutex>

#include "notes/store/database.h"
#include "notes/store/memory.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

// Largest object: SQLite's default blob limit is 1 GB; stay well inside.
constexpr DWORD kMaxObjectSize = 512u * 1024 * 1024;

// Runs `body` inside a write transaction of the database.
template <typename Body>
STATUS InWrite(DBHANDLE db, Body body) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    STATUS status = database->conn.Begin();
    if (status != NOERROR) {
        return status;
    }
    status = body(database->conn);
    if (status != NOERROR) {
        database->conn.Rollback();
        return status;
    }
    return database->conn.Commit();
}

STATUS ReadBlob(store::Connection& conn, DWORD id, std::string* data, WORD* object_class,
                WORD* privileges) {
    store::Stmt stmt = conn.Prepare("SELECT data, class, privileges FROM objects WHERE id = ?1");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    const int rc = stmt.Bind(1, std::int64_t{id}).Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? ERR_BAD_PARAM : store::StatusFromSqlite(rc);
    }
    if (data != nullptr) {
        *data = std::string(stmt.Blob(0));
    }
    if (object_class != nullptr) {
        *object_class = static_cast<WORD>(stmt.Int(1));
    }
    if (privileges != nullptr) {
        *privileges = static_cast<WORD>(stmt.Int(2));
    }
    return NOERROR;
}

STATUS WriteBlob(store::Connection& conn, DWORD id, const std::string& data) {
    store::Stmt stmt = conn.Prepare("UPDATE objects SET data = ?2 WHERE id = ?1");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    return store::StatusFromSqlite(
        stmt.Bind(1, std::int64_t{id}).BindBlob(2, data.data(), data.size()).Step());
}

}  // namespace

}  // namespace notes

namespace notes::store {

STATUS CarryObject(Database& from, Database& to, RawValue* value) {
    if (ValueType(value->data(), value->size()) != TYPE_OBJECT ||
        (from.device == to.device && from.inode == to.inode)) {
        return NOERROR;
    }
    const BYTE* src = value->data() + 2;
    FILEOBJECT header;
    if (ODSRead(src, value->data() + value->size(), header) != NOERROR) {
        return ERR_ODS;
    }
    std::string data;
    WORD object_class = 0, privileges = 0;
    {
        std::lock_guard lock(from.conn.mutex());
        const STATUS status =
            ReadBlob(from.conn, header.Header.RRV, &data, &object_class, &privileges);
        if (status != NOERROR) {
            return status;
        }
    }
    DWORD id = 0;
    {
        std::lock_guard lock(to.conn.mutex());
        STATUS status = to.conn.Begin();
        if (status != NOERROR) {
            return status;
        }
        Stmt stmt =
            to.conn.Prepare("INSERT INTO objects(class, privileges, data) VALUES(?1, ?2, ?3)");
        status = stmt.ok() ? StatusFromSqlite(stmt.Bind(1, std::int64_t{object_class})
                                                  .Bind(2, std::int64_t{privileges})
                                                  .BindBlob(3, data.data(), data.size())
                                                  .Step())
                           : ERR_DB_IO;
        if (status != NOERROR) {
            to.conn.Rollback();
            return status;
        }
        id = static_cast<DWORD>(sqlite3_last_insert_rowid(to.conn.raw()));
        status = to.conn.Commit();
        if (status != NOERROR) {
            return status;
        }
    }
    header.Header.RRV = id;
    BYTE* dst = value->data() + 2;
    return ODSWrite(dst, value->data() + value->size(), header);
}

}  // namespace notes::store

namespace notes {

STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD object_class, WORD privileges,
                        DWORD* object_id) {
    if (object_id == nullptr || size > kMaxObjectSize) {
        return ERR_BAD_PARAM;
    }
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        store::Stmt stmt = conn.Prepare(
            "INSERT INTO objects(class, privileges, data) VALUES(?1, ?2, zeroblob(?3))");
        if (!stmt.ok()) {
            return ERR_DB_IO;
        }
        const int rc = stmt.Bind(1, std::int64_t{object_class})
                           .Bind(2, std::int64_t{privileges})
                           .Bind(3, std::int64_t{size})
                           .Step();
        if (rc != SQLITE_DONE) {
            return store::StatusFromSqlite(rc);
        }
        *object_id = static_cast<DWORD>(sqlite3_last_insert_rowid(conn.raw()));
        return NOERROR;
    });
}

STATUS NSFDbReallocObject(DBHANDLE db, DWORD object_id, DWORD size) {
    if (size > kMaxObjectSize) {
        return ERR_BAD_PARAM;
    }
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        std::string data;
        STATUS status = ReadBlob(conn, object_id, &data, nullptr, nullptr);
        if (status != NOERROR) {
            return status;
        }
        data.resize(size, '\0');
        return WriteBlob(conn, object_id, data);
    });
}

STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, MEMHANDLE buffer, DWORD offset,
                        DWORD length) {
    DWORD available = 0;
    if (OSMemGetSize(buffer, &available) != NOERROR) {
        return ERR_INVALID_HANDLE;
    }
    if (length > available) {
        return ERR_BAD_PARAM;
    }
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(buffer));
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        std::string data;
        STATUS status = ReadBlob(conn, object_id, &data, nullptr, nullptr);
        if (status != NOERROR) {
            return status;
        }
        if (offset > data.size() || data.size() - offset < length) {
            return ERR_BAD_PARAM;
        }
        if (length > 0) {
            std::memcpy(data.data() + offset, bytes, length);
        }
        return WriteBlob(conn, object_id, data);
    });
}

STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length,
                       MEMHANDLE* buffer) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (buffer == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string data;
    {
        std::lock_guard lock(database->conn.mutex());
        STATUS status = ReadBlob(database->conn, object_id, &data, nullptr, nullptr);
        if (status != NOERROR) {
            return status;
        }
    }
    if (offset > data.size()) {
        return ERR_BAD_PARAM;
    }
    if (length == MAXDWORD) {
        length = static_cast<DWORD>(data.size() - offset);
    }
    if (data.size() - offset < length) {
        return ERR_BAD_PARAM;
    }
    *buffer =
        store::NewBuffer(std::vector<BYTE>(data.begin() + offset, data.begin() + offset + length));
    return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD object_id, WORD, DWORD* size, WORD* object_class,
                          WORD* privileges) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    store::Stmt stmt =
        database->conn.Prepare("SELECT length(data), class, privileges FROM objects WHERE id = ?1");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    const int rc = stmt.Bind(1, std::int64_t{object_id}).Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? ERR_BAD_PARAM : store::StatusFromSqlite(rc);
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(stmt.Int(0));
    }
    if (object_class != nullptr) {
        *object_class = static_cast<WORD>(stmt.Int(1));
    }
    if (privileges != nullptr) {
        *privileges = static_cast<WORD>(stmt.Int(2));
    }
    return NOERROR;
}

STATUS NSFDbFreeObject(DBHANDLE db, DWORD object_id) {
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        store::Stmt stmt = conn.Prepare("DELETE FROM objects WHERE id = ?1");
        if (!stmt.ok()) {
            return ERR_DB_IO;
        }
        const int rc = stmt.Bind(1, std::int64_t{object_id}).Step();
        if (rc != SQLITE_DONE) {
            return store::StatusFromSqlite(rc);
        }
        return sqlite3_changes(conn.raw()) > 0 ? NOERROR : ERR_BAD_PARAM;
    });
}

}  // namespace notes
