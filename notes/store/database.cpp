// Databases: open, create, close, path and information.
#include "notes/store/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "notes/core/em_dispatch.h"
#include "notes/core/handle_table.h"
#include "notes/core/runtime.h"
#include "notes/store/db_pool.h"
#include "platform/em.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace notes::store {

namespace {

HandleTable<Database>& Databases() {
    static HandleTable<Database> table;
    return table;
}

const char* const kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE notes(id INTEGER PRIMARY KEY AUTOINCREMENT, unid BLOB NOT NULL UNIQUE,
  class INTEGER NOT NULL, flags INTEGER NOT NULL, parent_unid BLOB,
  created INTEGER NOT NULL, modified INTEGER NOT NULL, profile TEXT UNIQUE,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE INDEX notes_parent ON notes(parent_unid) WHERE parent_unid IS NOT NULL;
CREATE TABLE items(note INTEGER NOT NULL, seq INTEGER NOT NULL, name TEXT NOT NULL,
  flags INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY(note, seq)) WITHOUT ROWID;
CREATE TABLE objects(id INTEGER PRIMARY KEY AUTOINCREMENT, class INTEGER NOT NULL,
  privileges INTEGER NOT NULL, data BLOB NOT NULL);
CREATE TABLE design_names(class INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,
  note INTEGER NOT NULL, PRIMARY KEY(class, name, note)) WITHOUT ROWID;
CREATE INDEX design_names_note ON design_names(note);
CREATE TABLE view_entries(view INTEGER NOT NULL, sk BLOB NOT NULL, note INTEGER NOT NULL,
  key BLOB, cols BLOB NOT NULL, PRIMARY KEY(view, sk, note)) WITHOUT ROWID;
CREATE INDEX view_entries_note ON view_entries(note);
)sql";

bool IsMailboxPath(const std::string& path) {
    if (path.find('/') != std::string::npos || path.size() < 8) {
        return false;
    }
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.rfind("mail", 0) == 0 && lower.ends_with(".box");
}

// Checks that an opened connection is one of our databases.
STATUS CheckFormat(Connection& conn) {
    Stmt stmt = conn.Prepare("SELECT value FROM meta WHERE key = 'format'");
    if (!stmt.ok()) {
        const int rc = sqlite3_errcode(conn.raw());
        return rc == SQLITE_BUSY ? ERR_DB_IO : ERR_NOT_A_DATABASE;
    }
    const int rc = stmt.Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? ERR_NOT_A_DATABASE : StatusFromSqlite(rc);
    }
    return stmt.Text(0) == kFormat ? NOERROR : ERR_NOT_A_DATABASE;
}

// SQLite's count of commits by other connections, as this one saw it last.
std::int64_t DataVersion(Connection& conn) {
    Stmt stmt = conn.Prepare("PRAGMA data_version");
    return stmt.ok() && stmt.Step() == SQLITE_ROW ? stmt.Int(0) : -1;
}

// A Database of `file`: an idle one from the database cache when it is
// still good, a new connection otherwise.
STATUS ConnectDatabase(const std::filesystem::path& file, const struct stat& st,
                       std::unique_ptr<Database>* out) {
    auto db = TakeIdleDatabase(file, st.st_dev, st.st_ino);
    if (db) {
        std::lock_guard lock(db->conn.mutex());
        const std::int64_t version = DataVersion(db->conn);
        if (version == db->data_version || CheckFormat(db->conn) == NOERROR) {
            db->data_version = version;
            *out = std::move(db);
            return NOERROR;
        }
    }
    db = std::make_unique<Database>();
    db->file = file;
    db->device = st.st_dev;
    db->inode = st.st_ino;
    STATUS status = db->conn.Open(file, false);
    if (status == NOERROR) {
        status = CheckFormat(db->conn);
    }
    if (status == NOERROR) {
        db->data_version = DataVersion(db->conn);
        // The format check's read opened (or made) the WAL.
        struct stat wal {};
        if (::stat((file.string() + "-wal").c_str(), &wal) == 0) {
            db->wal_device = wal.st_dev;
            db->wal_inode = wal.st_ino;
        }
        *out = std::move(db);
    }
    return status;
}

STATUS OpenDatabase(const std::string& relative, const std::filesystem::path& file,
                    DBHANDLE* handle) {
    struct stat st {};
    const bool found = ::stat(file.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        const bool exists = found || (errno != ENOENT && errno != ENOTDIR);
        // Whatever was cached for the path was opened on a file that is
        // gone: no file has identity 0/0, so every idle one is dropped as
        // replaced (and the journal it left at the path with it).
        TakeIdleDatabase(file, 0, 0);
        return exists ? ERR_NOT_A_DATABASE : ERR_NOEXIST;
    }
    std::unique_ptr<Database> db;
    const STATUS status = ConnectDatabase(file, st, &db);
    if (status != NOERROR) {
        return status;
    }
    db->path = relative;
    db->is_mailbox = IsMailboxPath(relative);
    // The last user of the handle (NSFDbClose, or a note or collection that
    // outlives it) hands the connection back to the cache.
    std::shared_ptr<Database> shared(
        db.release(), [](Database* p) { ReturnDatabase(std::unique_ptr<Database>(p)); });
    *handle = static_cast<DBHANDLE>(Databases().Add(std::move(shared)));
    return NOERROR;
}

}  // namespace

std::shared_ptr<Database> FindDatabase(DBHANDLE db) {
    return Databases().Get(static_cast<std::uint32_t>(db));
}

STATUS ResolveDatabasePath(const char* path, std::string* relative, std::filesystem::path* file) {
    if (path == nullptr || *path == '\0') {
        return ERR_BAD_PARAM;
    }
    std::string text(path);
    // "SERVER!!file" names a database of another server (OSPathNetConstruct).
    if (text.find("!!") != std::string::npos) {
        return ERR_SERVER_NOT_REACHABLE;
    }
    std::replace(text.begin(), text.end(), '\\', '/');
    // "C:..." is a drive on the server's own platform: absolute as well.
    if (text.front() == '/' || (text.size() > 1 && text[1] == ':')) {
        return ERR_PATH_OUTSIDE_DATA;
    }
    const std::filesystem::path normal = std::filesystem::path(text).lexically_normal();
    if (normal.empty() || normal.is_absolute() || *normal.begin() == ".." ||
        normal.filename().empty() || normal == ".") {
        return normal.empty() || normal == "." || normal.filename().empty() ? ERR_BAD_PARAM
                                                                            : ERR_PATH_OUTSIDE_DATA;
    }
    *relative = normal.generic_string();
    *file = server::DataDirectory() / normal;
    return NOERROR;
}

std::int64_t TimeToInt(const TIMEDATE& t) {
    return std::int64_t(t.Innards[1]) * 8640000 + t.Innards[0];
}

TIMEDATE IntToTime(std::int64_t v) {
    TIMEDATE t;
    if (v > 0) {
        t.Innards[1] = static_cast<DWORD>(v / 8640000);
        t.Innards[0] = static_cast<DWORD>(v % 8640000);
    }
    return t;
}

STATUS BeginBatch(DBHANDLE handle) {
    auto db = FindDatabase(handle);
    if (!db) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(db->conn.mutex());
    return db->conn.Begin();
}

STATUS CommitBatch(DBHANDLE handle) {
    auto db = FindDatabase(handle);
    if (!db) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(db->conn.mutex());
    return db->conn.Commit();
}

void RollbackBatch(DBHANDLE handle) {
    auto db = FindDatabase(handle);
    if (db) {
        std::lock_guard lock(db->conn.mutex());
        db->conn.Rollback();
    }
}

STATUS BumpDesignGeneration(Database& db) {
    Stmt stmt = db.conn.Prepare(
        "INSERT INTO meta(key, value) VALUES('design_generation', random()) "
        "ON CONFLICT(key) DO UPDATE SET value = random()");
    return stmt.ok() ? StatusFromSqlite(stmt.Step()) : ERR_DB_IO;
}

}  // namespace notes::store

namespace notes {

using store::Database;
using store::FindDatabase;

STATUS NSFDbOpen(const char* path, DBHANDLE* db) {
    if (db == nullptr) {
        return ERR_BAD_PARAM;
    }
    *db = DBHANDLE::Null;
    std::string relative;
    std::filesystem::path file;
    STATUS status = store::ResolveDatabasePath(path, &relative, &file);
    if (status == NOERROR) {
        status = store::OpenDatabase(relative, file, db);
    }
    EMRECORD record;
    record.EId = EM_NSFDBOPENEXTENDED;
    record.NotificationType = EM_AFTER;
    record.Status = status;
    record.PathName = path;
    record.phDB = db;
    record.hDB = *db;
    server::RaiseNotification(record);
    return status;
}

STATUS NSFDbCreate(const char* path, WORD db_class, bool force) {
    std::string relative;
    std::filesystem::path file;
    STATUS status = store::ResolveDatabasePath(path, &relative, &file);
    if (status != NOERROR) {
        return status;
    }
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        if (!force) {
            return ERR_DB_EXISTS;
        }
        store::DropIdleDatabases(file);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file.string() + suffix, ec);
        }
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    // Build the file under a temporary name and move it into place, so that
    // no other process ever opens a half-made database.
    const std::filesystem::path temp = file.string() + ".creating." + std::to_string(::getpid());
    std::filesystem::remove(temp, ec);
    {
        store::Connection conn;
        status = conn.Open(temp, true);
        if (status == NOERROR) {
            status = conn.Exec("PRAGMA journal_mode=WAL");
        }
        if (status == NOERROR) {
            status = conn.Begin();
        }
        if (status == NOERROR) {
            status = conn.Exec(store::kSchema);
            store::Stmt meta = conn.Prepare("INSERT INTO meta(key, value) VALUES(?1, ?2)");
            if (status == NOERROR && meta.ok()) {
                meta.Bind(1, "format").Bind(2, store::kFormat);
                status = store::StatusFromSqlite(meta.Step());
                sqlite3_reset(meta.get());
                meta.Bind(1, "class").Bind(2, std::int64_t{db_class});
                if (status == NOERROR) {
                    status = store::StatusFromSqlite(meta.Step());
                }
                sqlite3_reset(meta.get());
                meta.Bind(1, "info").Bind(2, "");
                if (status == NOERROR) {
                    status = store::StatusFromSqlite(meta.Step());
                }
            } else if (status == NOERROR) {
                status = ERR_DB_IO;
            }
            if (status == NOERROR) {
                status = conn.Commit();
            } else {
                conn.Rollback();
            }
        }
    }
    if (status == NOERROR) {
        // A file that appeared meanwhile (another process) is not replaced.
        if (!force && std::filesystem::exists(file, ec)) {
            status = ERR_DB_EXISTS;
        } else {
            std::filesystem::rename(temp, file, ec);
            if (ec) {
                status = ERR_DB_IO;
            }
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(temp.string() + suffix, ec);
    }
    return status;
}

STATUS NSFDbClose(DBHANDLE db) {
    return store::Databases().Remove(static_cast<std::uint32_t>(db)) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NSFDbReopen(DBHANDLE db, DBHANDLE* reopened) {
    auto database = FindDatabase(db);
    if (!database || reopened == nullptr) {
        return database ? ERR_BAD_PARAM : ERR_INVALID_HANDLE;
    }
    return store::OpenDatabase(database->path, database->file, reopened);
}

STATUS NSFDbPathGet(DBHANDLE db, char* path, WORD size) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (path == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    const std::size_t n = std::min<std::size_t>(database->path.size(), size - 1);
    std::memcpy(path, database->path.data(), n);
    path[n] = '\0';
    return NOERROR;
}

STATUS NSFDbInfoGet(DBHANDLE db, char* info) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::lock_guard lock(database->conn.mutex());
    store::Stmt stmt = database->conn.Prepare("SELECT value FROM meta WHERE key = 'info'");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    const int rc = stmt.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return store::StatusFromSqlite(rc);
    }
    const std::string_view text = rc == SQLITE_ROW ? stmt.Text(0) : std::string_view();
    const std::size_t n = std::min<std::size_t>(text.size(), NSF_INFO_SIZE - 1);
    std::memcpy(info, text.data(), n);
    info[n] = '\0';
    return NOERROR;
}

STATUS NSFDbModifiedTime(DBHANDLE db, TIMEDATE* data_modified, TIMEDATE* non_data_modified) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (data_modified == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::lock_guard lock(database->conn.mutex());
    // A deletion stamps its note's time too, so the newest time covers it.
    store::Stmt stmt = database->conn.Prepare("SELECT MAX(modified) FROM notes");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    const int rc = stmt.Step();
    if (rc != SQLITE_ROW) {
        return store::StatusFromSqlite(rc);
    }
    *data_modified = store::IntToTime(stmt.Int(0));
    if (non_data_modified != nullptr) {
        *non_data_modified = *data_modified;
    }
    return NOERROR;
}

STATUS NSFDbInfoSet(DBHANDLE db, const char* info) {
    auto database = FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::string text(info, strnlen(info, NSF_INFO_SIZE - 1));
    std::lock_guard lock(database->conn.mutex());
    STATUS status = database->conn.Begin();
    if (status != NOERROR) {
        return status;
    }
    store::Stmt stmt = database->conn.Prepare(
        "INSERT INTO meta(key, value) VALUES('info', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    status = stmt.ok() ? store::StatusFromSqlite(stmt.Bind(1, text).Step()) : ERR_DB_IO;
    if (status != NOERROR) {
        database->conn.Rollback();
        return status;
    }
    return database->conn.Commit();
}

void NSFDbInfoParse(const char* info, WORD what, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    buffer[0] = '\0';
    if (info == nullptr) {
        return;
    }
    std::string_view text(info, strnlen(info, NSF_INFO_SIZE));
    for (WORD i = 0; i < what; ++i) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            return;
        }
        text.remove_prefix(nl + 1);
    }
    text = text.substr(0, text.find('\n'));
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void NSFDbInfoModify(char* info, WORD what, const char* text) {
    if (info == nullptr || what > INFOPARSE_DESIGN_CLASS) {
        return;
    }
    std::string fields[4];
    std::string_view rest(info, strnlen(info, NSF_INFO_SIZE));
    for (auto& field : fields) {
        const auto nl = rest.find('\n');
        field = std::string(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    fields[what] = text == nullptr ? "" : text;
    // A field can't hold the separator.
    std::replace(fields[what].begin(), fields[what].end(), '\n', ' ');
    int last = 3;
    while (last > 0 && fields[last].empty()) {
        --last;
    }
    std::string joined;
    for (int i = 0; i <= last; ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += fields[i];
    }
    const std::size_t n = std::min<std::size_t>(joined.size(), NSF_INFO_SIZE - 1);
    std::memcpy(info, joined.data(), n);
    info[n] = '\0';
}

}  // namespace notes
