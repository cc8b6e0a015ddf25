#include "notes/store/db_pool.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

namespace notes::store {

namespace {

using Closing = std::vector<std::unique_ptr<Database>>;

// Set once the pool is destroyed at exit: handles released after that (by
// other statics) close their connections instead of returning them.
std::atomic<bool> g_pool_gone{false};

// This process's id, kept so that every take and return does not ask the
// system; a forked child learns its own (the handler is registered before
// the id is first kept).
std::atomic<pid_t> g_pid{0};

pid_t CurrentPid() {
    static const int follows_fork =
        ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(::getpid()); });
    static_cast<void>(follows_fork);
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// A forked child must not use or close its parent's connections: SQLite
// connections do not survive fork, and closing one could delete the WAL the
// parent still writes. The child leaves the inherited ones alone and keeps
// none of its own.
class Pool {
  public:
    ~Pool() {
        g_pool_gone = true;
        if (!Owned()) {
            for (auto& db : idle_) {
                static_cast<void>(db.release());
            }
        }
    }

    bool Owned() const { return CurrentPid() == owner_; }

    std::unique_ptr<Database> Take(const std::filesystem::path& file, std::uint64_t device,
                                   std::uint64_t inode, Closing* stale) {
        std::unique_ptr<Database> found;
        std::lock_guard lock(mutex_);
        // Most recently returned first: its pages are the warmest.
        for (auto it = idle_.end(); it != idle_.begin();) {
            --it;
            if ((*it)->file != file) {
                continue;
            }
            if ((*it)->device != device || (*it)->inode != inode) {
                stale->push_back(std::move(*it));
                it = idle_.erase(it);
            } else if (!found) {
                found = std::move(*it);
                it = idle_.erase(it);
                ++reused_;
            }
        }
        return found;
    }

    void Return(std::unique_ptr<Database> db, Closing* evicted) {
        std::lock_guard lock(mutex_);
        std::size_t same = 0;
        auto oldest = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if ((*it)->file == db->file && same++ == 0) {
                oldest = it;
            }
        }
        if (same >= kMaxIdlePerFile) {
            evicted->push_back(std::move(*oldest));
            idle_.erase(oldest);
        }
        idle_.push_back(std::move(db));
        if (idle_.size() > kMaxIdleTotal) {
            evicted->push_back(std::move(idle_.front()));
            idle_.pop_front();
        }
    }

    void Drop(const std::filesystem::path* file, Closing* dropped) {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (file == nullptr || (*it)->file == *file) {
                dropped->push_back(std::move(*it));
                it = idle_.erase(it);
            } else {
                ++it;
            }
        }
    }

    PoolCounters Counters() {
        std::lock_guard lock(mutex_);
        return {idle_.size(), reused_};
    }

  private:
    const pid_t owner_ = CurrentPid();
    std::mutex mutex_;
    std::list<std::unique_ptr<Database>> idle_;  // front: returned longest ago
    std::size_t reused_ = 0;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

// Closes an idle connection whose file was replaced on disk. SQLite does
// not checkpoint or delete the WAL of a moved file on close, so the old
// file's journal would stay at the path and be replayed into the new file:
// it goes too, when it is still the one this connection held.
void CloseReplaced(std::unique_ptr<Database> db) {
    const std::string wal = db->file.string() + "-wal";
    struct stat st {};
    const bool own_wal = db->wal_inode != 0 && ::stat(wal.c_str(), &st) == 0 &&
                         st.st_dev == db->wal_device && st.st_ino == db->wal_inode;
    const std::string shm = db->file.string() + "-shm";
    db.reset();
    if (own_wal) {
        ::unlink(wal.c_str());
        ::unlink(shm.c_str());
    }
}

}  // namespace

// Each function below closes what it takes out of the pool after the
// pool's lock is released: `Closing` outlives the call that fills it.

std::unique_ptr<Database> TakeIdleDatabase(const std::filesystem::path& file, std::uint64_t device,
                                           std::uint64_t inode) {
    if (g_pool_gone || !ThePool().Owned()) {
        return nullptr;
    }
    Closing stale;
    auto found = ThePool().Take(file, device, inode, &stale);
    for (auto& db : stale) {
        CloseReplaced(std::move(db));
    }
    return found;
}

void ReturnDatabase(std::unique_ptr<Database> db) {
    Connection& conn = db->conn;
    if (conn.raw() != nullptr) {
        // A read snapshot's transaction would keep it out of the cache.
        std::lock_guard lock(conn.mutex());
        conn.EndSnapshotRead();
    }
    if (g_pool_gone || !ThePool().Owned() || conn.raw() == nullptr || conn.InTransaction() ||
        sqlite3_get_autocommit(conn.raw()) == 0) {
        return;  // closed here; SQLite rolls back a batch left open
    }
    Closing evicted;
    ThePool().Return(std::move(db), &evicted);
}

void DropIdleDatabases(const std::filesystem::path& file) {
    if (g_pool_gone || !ThePool().Owned()) {
        return;
    }
    Closing dropped;
    ThePool().Drop(&file, &dropped);
}

void DropIdleDatabases() {
    if (g_pool_gone || !ThePool().Owned()) {
        return;
    }
    Closing dropped;
    ThePool().Drop(nullptr, &dropped);
}

PoolCounters DatabasePoolCounters() {
    return g_pool_gone ? PoolCounters{} : ThePool().Counters();
}

}  // namespace notes::store
