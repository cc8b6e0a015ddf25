#include "notes/store/sqlite_conn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "notes/store/read_snapshot.h"
#include "platform/status.h"

namespace notes::store {

namespace {

std::atomic<int> busy_wait_for_testing{0};

int BusyTimeoutMs() {
    const int test = busy_wait_for_testing.load();
    return test > 0 ? std::min(test, kBusyTimeoutMs) : kBusyTimeoutMs;
}

int BusyGiveUpMs() {
    const int test = busy_wait_for_testing.load();
    return test > 0 ? std::min(test, kBusyGiveUpMs) : kBusyGiveUpMs;
}

}  // namespace

void SetBusyWaitForTesting(int ms) {
    busy_wait_for_testing.store(std::max(ms, 0));
}

STATUS StatusFromSqlite(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return NOERROR;
        case SQLITE_NOMEM:
            return ERR_NO_MEMORY;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            return ERR_NOT_A_DATABASE;
        case SQLITE_CANTOPEN:
            return ERR_NOEXIST;
        default:
            return ERR_DB_IO;
    }
}

Connection::~Connection() {
    if (link_) {
        // A snapshot ending now waits for this before it looks at us.
        std::lock_guard lock(link_->mutex);
        link_->connection = nullptr;
    }
    for (auto& [sql, cached] : statements_) {
        sqlite3_finalize(cached.stmt);
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
    }
}

STATUS Connection::Open(const std::filesystem::path& file, bool create) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        return StatusFromSqlite(rc);
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_timeout(db_, BusyTimeoutMs());
    // WAL with NORMAL sync: a commit survives a crash of the process; only
    // a power loss may drop the last commits, never corrupt the file.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return NOERROR;
}

Stmt Connection::Prepare(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK) {
            return Stmt(nullptr);
        }
        it = statements_.emplace(sql, Cached{stmt, sqlite3_stmt_readonly(stmt) != 0}).first;
    }
    const bool numbers_write = !it->second.readonly && depth_ == 0;
    BeforeStatement(it->second.readonly);
    return Stmt(it->second.stmt, numbers_write);
}

void Stmt::NumberWrite() {
    CountThreadWrite();
}

void Connection::BeforeStatement(bool readonly) {
    if (depth_ > 0) {
        return;  // inside our own write transaction
    }
    if (!readonly) {
        EndSnapshotRead();  // the write is numbered when it has run (Stmt)
        return;
    }
    // Ended by an error's rollback, or older than a write of this thread
    // (through this connection or another): the thread must see its writes.
    if (snapshot_read_ &&
        (sqlite3_get_autocommit(db_) != 0 || ThreadLatestWriteNumber() > snapshot_begun_after_)) {
        EndSnapshotRead();
    }
    if (snapshot_read_) {
        return;  // whichever thread asks reads within the open snapshot
    }
    const void* mine = ThreadSnapshot();
    if (mine == nullptr || sqlite3_get_autocommit(db_) == 0) {
        return;
    }
    if (snapshot_ != mine) {
        if (!link_) {
            link_ = std::make_shared<SnapshotLink>();
            link_->connection = this;
        }
        snapshot_ = mine;
        RememberSnapshotClaim(link_);
    }
    // A deferred BEGIN takes no lock; the statement about to run opens the
    // read and it stays open until EndSnapshotRead. Every write numbered
    // up to now has committed, so the read will see it.
    const std::uint64_t begun_after = LatestWriteNumber();
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
        snapshot_read_ = true;
        snapshot_begun_after_ = begun_after;
    }
}

void Connection::CommitSnapshotRead() {
    if (!snapshot_read_) {
        return;
    }
    snapshot_read_ = false;
    if (sqlite3_get_autocommit(db_) == 0 &&
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Connection::EndSnapshotRead() {
    CommitSnapshotRead();
    snapshot_ = nullptr;
}

void Connection::EndSnapshotRead(const void* snapshot) {
    if (snapshot_ == snapshot) {
        EndSnapshotRead();
    }
}

STATUS Connection::Exec(const char* sql) {
    EndSnapshotRead();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int injected = InjectedFault(db_, sql);
        int rc =
            injected != SQLITE_OK ? injected : sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) {
            return StatusFromSqlite(rc);
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(BusyGiveUpMs())) {
            return ERR_DB_IO;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

STATUS Connection::Begin() {
    if (depth_++ > 0) {
        return NOERROR;
    }
    failed_ = false;
    STATUS status = Exec("BEGIN IMMEDIATE");
    if (status != NOERROR) {
        depth_ = 0;
    }
    return status;
}

STATUS Connection::Commit() {
    if (depth_ == 0) {
        return ERR_DB_IO;
    }
    if (--depth_ > 0) {
        return NOERROR;
    }
    if (failed_) {
        Exec("ROLLBACK");
        return ERR_DB_IO;
    }
    STATUS status = Exec("COMMIT");
    if (status != NOERROR) {
        Exec("ROLLBACK");
    } else {
        CountThreadWrite();
    }
    return status;
}

void Connection::Rollback() {
    if (depth_ == 0) {
        return;
    }
    if (--depth_ > 0) {
        // An inner failure spoils the whole transaction.
        failed_ = true;
        return;
    }
    Exec("ROLLBACK");
}

}  // namespace notes::store
