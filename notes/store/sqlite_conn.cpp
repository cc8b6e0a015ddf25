#include "notes/store/sqlite_conn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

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
    for (auto& [sql, stmt] : statements_) {
        sqlite3_finalize(stmt);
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
    if (it != statements_.end()) {
        return Stmt(it->second);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        return Stmt(nullptr);
    }
    statements_.emplace(sql, stmt);
    return Stmt(stmt);
}

STATUS Connection::Exec(const char* sql) {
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
