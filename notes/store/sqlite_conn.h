// One SQLite connection to a database file, with its prepared statements.
//
// Every open database handle owns one Connection; its mutex serialises the
// threads that share the handle. Writes run in BEGIN IMMEDIATE transactions
// so that two writers never deadlock upgrading a read lock; a busy database
// (another process or connection writing) is waited for by the busy
// timeout and then retried, so "database is locked" only comes back after
// kBusyGiveUpMs of continuous contention.
//
// Statements are cached by their SQL text (pass string literals). A Stmt
// resets its statement when it leaves scope.
//
// Snapshot reads (platform/nsf_db.h ReadSnapshot). Outside a transaction
// SQLite takes and drops its file locks for every statement. While the
// thread that prepares a read statement has a read snapshot open, the
// connection keeps one read transaction open instead, claimed for that
// thread until its snapshot ends. Reads of other threads through the same
// connection (a handle the threads share) run within it meanwhile. The
// read transaction ends before any write statement or write transaction
// on the connection, and before a read of any thread that wrote, through
// any connection, since the read began (every thread reads its own
// writes).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "notes/store/fault_injection.h"
#include "platform/types.h"

namespace notes::store {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyGiveUpMs = 60000;

// Shortens both waits for a busy database to `ms` for connections opened
// from now on (0 restores the defaults): tests that hold a database locked
// on purpose use it so that the writer gives up at once.
void SetBusyWaitForTesting(int ms);

// Maps an SQLite result to a platform status (NOERROR for OK/ROW/DONE).
STATUS StatusFromSqlite(int rc);

class Stmt {
  public:
    // `numbers_write`: a write outside a transaction, numbered once it has
    // run (read_snapshot.h).
    explicit Stmt(sqlite3_stmt* stmt, bool numbers_write = false)
        : stmt_(stmt), numbers_write_(numbers_write) {}
    ~Stmt() {
        if (stmt_ != nullptr) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
        if (numbers_write_) {
            NumberWrite();
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    Stmt& Bind(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Stmt& Bind(int i, std::string_view text) {
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, const void* data, std::size_t n) {
        sqlite3_bind_blob(stmt_, i, n == 0 ? "" : data, static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindNull(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error (also one a fault test injects,
    // fault_injection.h).
    int Step() {
        const int injected = InjectedFault(stmt_);
        return injected != SQLITE_OK ? injected : sqlite3_step(stmt_);
    }
    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::string_view Text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p == nullptr ? std::string_view()
                            : std::string_view(p, sqlite3_column_bytes(stmt_, col));
    }
    std::string_view Blob(int col) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return p == nullptr ? std::string_view()
                            : std::string_view(p, sqlite3_column_bytes(stmt_, col));
    }
    bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

  private:
    static void NumberWrite();

    sqlite3_stmt* stmt_;
    bool numbers_write_;
};

// What a thread's read snapshot keeps of a connection it claimed: the
// connection outlives neither its link nor the snapshot's wait for it.
struct SnapshotLink {
    std::mutex mutex;
    class Connection* connection = nullptr;  // null once the connection is gone
};

class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing file (create = false) or a new one.
    STATUS Open(const std::filesystem::path& file, bool create);
    sqlite3* raw() const { return db_; }
    std::mutex& mutex() { return mutex_; }

    // A cached statement for `sql` (a string literal); not ok() on error.
    Stmt Prepare(const char* sql);
    // Runs statements without results.
    STATUS Exec(const char* sql);

    // Write transactions. Nested Begin calls only count; the outermost
    // Commit commits. Rollback undoes the whole transaction.
    STATUS Begin();
    STATUS Commit();
    void Rollback();
    bool InTransaction() const { return depth_ > 0; }

    // Ends the snapshot read open on this connection, if any, and frees the
    // connection from the snapshot that claimed it: any snapshot, or only
    // `snapshot`. Caller holds mutex().
    void EndSnapshotRead();
    void EndSnapshotRead(const void* snapshot);

  private:
    struct Cached {
        sqlite3_stmt* stmt;
        bool readonly;
    };
    void BeforeStatement(bool readonly);
    void CommitSnapshotRead();

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::unordered_map<const char*, Cached> statements_;
    int depth_ = 0;
    bool failed_ = false;
    // The snapshot that claimed this connection (null: none), whether its
    // read transaction is open, and the number of the latest write when it
    // began (read_snapshot.h).
    const void* snapshot_ = nullptr;
    bool snapshot_read_ = false;
    std::uint64_t snapshot_begun_after_ = 0;
    std::shared_ptr<SnapshotLink> link_;
};

}  // namespace notes::store
