// Database objects (platform/nsf_object.h, objects.h).
#include <cstring>
#include <mutex>

#include "notes/store/objects.h"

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
    // An unknown handle fails before the mutex is taken. The lock then covers Begin, the body and
    // the Commit or Rollback, so no other caller's statements can run on this connection inside
    // the transaction.
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    STATUS status = database->conn.Begin();
    if (status != NOERROR) {
        return status;
    }
    // A failing body is rolled back, so none of its writes stay. On success the result is Commit's
    // own status, so a failed commit is still reported even though every step before it succeeded.
    status = body(database->conn);
    if (status != NOERROR) {
        database->conn.Rollback();
        return status;
    }
    return database->conn.Commit();
}

// An open incremental blob of the objects table, closed when it leaves
// scope.
class ObjectBlob {
  public:
    ObjectBlob() = default;
    // On a failed open, SQLite leaves the handle null, so this closes only a blob that was
    // actually opened, on every return path of its user.
    ~ObjectBlob() {
        if (blob_ != nullptr) {
            sqlite3_blob_close(blob_);
        }
    }
    // Copying is deleted so that each blob handle is closed exactly once.
    ObjectBlob(const ObjectBlob&) = delete;
    ObjectBlob& operator=(const ObjectBlob&) = delete;

    // SQLITE_OK, or SQLite's error (the row is known to exist: callers
    // looked its size up first).
    int Open(store::Connection& conn, DWORD id, bool write) {
        // The object id is used as the rowid of the objects table, which matches InsertObject
        // taking its id from the last inserted rowid.
        return sqlite3_blob_open(conn.raw(), "main", "objects", "data", sqlite3_int64{id},
                                 write ? 1 : 0, &blob_);
    }
    sqlite3_blob* get() const { return blob_; }

  private:
    sqlite3_blob* blob_ = nullptr;
};

// The object's size, class and privileges (any may be null). ERR_BAD_PARAM
// when there is no such object. Goes through a statement so that the
// store's fault tests reach object reads too.
STATUS ObjectInfo(store::Connection& conn, DWORD id, DWORD* size, WORD* object_class,
                  WORD* privileges) {
    // length() of a blob column counts bytes, so this is the object's size.
    store::Stmt stmt =
        conn.Prepare("SELECT length(data), class, privileges FROM objects WHERE id = ?1");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    // A query that ends with no row means there is no object with that id, reported as
    // ERR_BAD_PARAM. Any other SQLite code is mapped to a store status.
    const int rc = stmt.Bind(1, std::int64_t{id}).Step();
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

// `length` bytes at `offset` of the object into `out`, which has room for
// them (caller holds the mutex and checked the range).
STATUS ReadRange(store::Connection& conn, DWORD id, DWORD offset, DWORD length, void* out) {
    // An empty range returns before any blob is opened, so reading a zero-byte object never
    // touches the blob API.
    if (length == 0) {
        return NOERROR;
    }
    ObjectBlob blob;
    int rc = blob.Open(conn, id, false);
    if (rc == SQLITE_OK) {
        // Blob reads cannot go past the blob's end. The range checks in the callers keep offset
        // plus length within the object's size.
        rc = sqlite3_blob_read(blob.get(), out, static_cast<int>(length), static_cast<int>(offset));
    }
    return store::StatusFromSqlite(rc);
}

// A new object of `size` zero bytes (caller holds the mutex and a write
// transaction). SQLite writes a trailing zeroblob page by page, never
// holding the whole of it in memory.
STATUS InsertObject(store::Connection& conn, DWORD size, WORD object_class, WORD privileges,
                    DWORD* object_id) {
    // The row is created at its final size, because incremental blob writes can change bytes but
    // can never change a blob's length.
    store::Stmt stmt =
        conn.Prepare("INSERT INTO objects(class, privileges, data) VALUES(?1, ?2, zeroblob(?3))");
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
}

}  // namespace

}  // namespace notes

namespace notes::store {

// The caller holds the mutex and a write transaction, as InWrite and CarryObject do. The range
// test subtracts instead of adding, so it cannot wrap. For example, with size 100, offset 90 and
// 20 bytes, 100 - 90 = 10 < 20 is rejected. Testing offset > size first keeps the subtraction from
// going below zero.
STATUS WriteObjectBytes(Connection& conn, DWORD object_id, DWORD offset, std::string_view bytes) {
    DWORD size = 0;
    STATUS status = ObjectInfo(conn, object_id, &size, nullptr, nullptr);
    if (status != NOERROR) {
        return status;
    }
    if (offset > size || size - offset < bytes.size()) {
        return ERR_BAD_PARAM;
    }
    // An empty write that lies in range succeeds without opening a blob.
    if (bytes.empty()) {
        return NOERROR;
    }
    ObjectBlob blob;
    int rc = blob.Open(conn, object_id, true);
    if (rc == SQLITE_OK) {
        rc = sqlite3_blob_write(blob.get(), bytes.data(), static_cast<int>(bytes.size()),
                                static_cast<int>(offset));
    }
    return StatusFromSqlite(rc);
}

// The whole object is read under the mutex, with no transaction opened.
STATUS ReadObjectBytes(DBHANDLE db, DWORD object_id, std::string* out) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    DWORD size = 0;
    STATUS status = ObjectInfo(database->conn, object_id, &size, nullptr, nullptr);
    if (status != NOERROR) {
        return status;
    }
    // Allocating the full object size may throw for a large object, and that is mapped to
    // ERR_NO_MEMORY.
    try {
        out->clear();
        out->resize(size);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    status = ReadRange(database->conn, object_id, 0, size, out->data());
    if (status != NOERROR) {
        // A failed read leaves `out` empty rather than holding zeros or partial bytes.
        out->clear();
    }
    return status;
}

// The size limit is checked before bytes.size() is narrowed to a DWORD, and later to an int in the
// blob write.
STATUS StoreObjectBytes(DBHANDLE db, std::string_view bytes, WORD object_class, WORD privileges,
                        DWORD* object_id) {
    if (object_id == nullptr || bytes.size() > kMaxObjectSize) {
        return ERR_BAD_PARAM;
    }
    // The insert and the write share one transaction. If the write fails, the zero-filled row is
    // rolled back too, and `object_id` is set only on success.
    return InWrite(db, [&](Connection& conn) -> STATUS {
        DWORD id = 0;
        STATUS status =
            InsertObject(conn, static_cast<DWORD>(bytes.size()), object_class, privileges, &id);
        if (status == NOERROR) {
            status = WriteObjectBytes(conn, id, 0, bytes);
        }
        if (status == NOERROR) {
            *object_id = id;
        }
        return status;
    });
}

// Only object values are rewritten, and only between different files, compared by device and
// inode. Two handles on the same file share one objects table, so the id stays valid.
STATUS CarryObject(Database& from, Database& to, RawValue* value) {
    if (ValueType(value->data(), value->size()) != TYPE_OBJECT ||
        (from.device == to.device && from.inode == to.inode)) {
        return NOERROR;
    }
    // The value starts with a two-byte type word, followed by the FILEOBJECT whose RRV is the
    // object's id in `from`.
    const BYTE* src = value->data() + 2;
    FILEOBJECT header;
    if (ODSRead(src, value->data() + value->size(), header) != NOERROR) {
        return ERR_ODS;
    }
    std::string data;
    DWORD size = 0;
    WORD object_class = 0, privileges = 0;
    {
        std::lock_guard lock(from.conn.mutex());
        STATUS status = ObjectInfo(from.conn, header.Header.RRV, &size, &object_class, &privileges);
        if (status == NOERROR) {
            data.resize(size);
            status = ReadRange(from.conn, header.Header.RRV, 0, size, data.data());
        }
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
        // The copy keeps the source's class and privileges but gets a new id in `to`.
        status = InsertObject(to.conn, size, object_class, privileges, &id);
        if (status == NOERROR) {
            status = WriteObjectBytes(to.conn, id, 0, data);
        }
        if (status != NOERROR) {
            to.conn.Rollback();
            return status;
        }
        status = to.conn.Commit();
        if (status != NOERROR) {
            return status;
        }
    }
    // The header is rewritten in place with the destination id. The value keeps its length, so
    // writing to the same span is enough.
    header.Header.RRV = id;
    BYTE* dst = value->data() + 2;
    return ODSWrite(dst, value->data() + value->size(), header);
}

}  // namespace notes::store

namespace notes {

// The object is created as `size` zero bytes, and its content is filled in later through
// NSFDbWriteObject.
STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD object_class, WORD privileges,
                        DWORD* object_id) {
    if (object_id == nullptr || size > kMaxObjectSize) {
        return ERR_BAD_PARAM;
    }
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        return InsertObject(conn, size, object_class, privileges, object_id);
    });
}

// A missing object reaches the caller as ERR_BAD_PARAM from ObjectInfo.
STATUS NSFDbReallocObject(DBHANDLE db, DWORD object_id, DWORD size) {
    if (size > kMaxObjectSize) {
        return ERR_BAD_PARAM;
    }
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        DWORD now = 0;
        STATUS status = ObjectInfo(conn, object_id, &now, nullptr, nullptr);
        if (status != NOERROR || now == size) {
            return status;  // the same size keeps the row (and its bytes) as it is
        }
        // Cut or padded with zeros inside SQLite, so that the bytes never
        // pass through a buffer of ours. (|| makes text of two blobs: the
        // cast keeps the bytes a blob.)
        store::Stmt stmt = conn.Prepare(
            "UPDATE objects SET data = CASE WHEN length(data) >= ?2 THEN substr(data, 1, ?2) "
            "ELSE CAST(data || zeroblob(?2 - length(data)) AS BLOB) END WHERE id = ?1");
        if (!stmt.ok()) {
            return ERR_DB_IO;
        }
        // Growing from 10 to 16 bytes appends zeroblob(6). Shrinking from 10 to 4 keeps
        // substr(data, 1, 4), the first four bytes, since substr counts from 1.
        return store::StatusFromSqlite(
            stmt.Bind(1, std::int64_t{object_id}).Bind(2, std::int64_t{size}).Step());
    });
}

// The length is checked against the memory buffer here, while the offset and length are checked
// against the object inside WriteObjectBytes. The bytes are taken from the start of the buffer.
STATUS NSFDbWriteObject(DBHANDLE db, DWORD object_id, MEMHANDLE buffer, DWORD offset,
                        DWORD length) {
    DWORD available = 0;
    if (OSMemGetSize(buffer, &available) != NOERROR) {
        return ERR_INVALID_HANDLE;
    }
    if (length > available) {
        return ERR_BAD_PARAM;
    }
    const auto* bytes = static_cast<const char*>(OSLockObject(buffer));
    return InWrite(db, [&](store::Connection& conn) -> STATUS {
        return store::WriteObjectBytes(conn, object_id, offset, std::string_view(bytes, length));
    });
}

// The database handle is checked before the output pointer, so a bad handle wins over a null
// buffer.
STATUS NSFDbReadObject(DBHANDLE db, DWORD object_id, DWORD offset, DWORD length,
                       MEMHANDLE* buffer) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (buffer == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::vector<BYTE> data;
    {
        std::lock_guard lock(database->conn.mutex());
        DWORD size = 0;
        STATUS status = ObjectInfo(database->conn, object_id, &size, nullptr, nullptr);
        if (status != NOERROR) {
            return status;
        }
        if (offset > size) {
            return ERR_BAD_PARAM;
        }
        // MAXDWORD means "to the end". With size 100 and offset 30, the length becomes 70.
        if (length == MAXDWORD) {
            length = size - offset;
        }
        // Explicit lengths are checked after that case. Size 100, offset 30 and length 80 give 70
        // < 80, so the call fails.
        if (size - offset < length) {
            return ERR_BAD_PARAM;
        }
        try {
            data.resize(length);
        } catch (const std::bad_alloc&) {
            return ERR_NO_MEMORY;
        }
        // The bytes are copied under the lock, and the caller's buffer is built only after the
        // lock is released.
        status = ReadRange(database->conn, object_id, offset, length, data.data());
        if (status != NOERROR) {
            return status;
        }
    }
    *buffer = store::NewBuffer(std::move(data));
    return NOERROR;
}

// The unnamed WORD parameter is ignored.
STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD object_id, WORD, DWORD* size, WORD* object_class,
                          WORD* privileges) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    return ObjectInfo(database->conn, object_id, size, object_class, privileges);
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
        // Deleting an id that does not exist still ends with SQLITE_DONE, so zero changed rows are
        // what report ERR_BAD_PARAM. InWrite then rolls back the empty transaction.
        return sqlite3_changes(conn.raw()) > 0 ? NOERROR : ERR_BAD_PARAM;
    });
}

}  // namespace notes
