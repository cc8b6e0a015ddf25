// Read snapshots: which connections a thread's snapshot claimed, and the
// numbering of writes that tells a thread when a snapshot is too old for it.
#include "notes/store/read_snapshot.h"

#include <atomic>
#include <vector>

#include "platform/nsf_db.h"

namespace notes::store {

namespace {

std::atomic<std::uint64_t> g_writes{0};

struct SeenFile {
    std::string path;
    struct stat info {};
};

struct ThreadState {
    int depth = 0;
    std::uint64_t latest_write = 0;
    std::vector<std::weak_ptr<SnapshotLink>> claimed;
    std::vector<SeenFile> seen;  // this scope's files (a handful)
};

thread_local ThreadState t_state;

}  // namespace

const void* ThreadSnapshot() {
    return t_state.depth > 0 ? &t_state : nullptr;
}

std::uint64_t LatestWriteNumber() {
    return g_writes.load(std::memory_order_acquire);
}

std::uint64_t ThreadLatestWriteNumber() {
    return t_state.latest_write;
}

void CountThreadWrite() {
    t_state.latest_write = g_writes.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int StatOncePerSnapshot(const std::string& path, struct stat* info) {
    ThreadState& state = t_state;
    if (state.depth > 0) {
        for (const SeenFile& seen : state.seen) {
            if (seen.path == path) {
                *info = seen.info;
                return 0;
            }
        }
    }
    const int rc = ::stat(path.c_str(), info);
    if (rc == 0 && state.depth > 0) {
        state.seen.push_back({path, *info});
    }
    return rc;
}

void ForgetSnapshotStat(const std::string& path) {
    std::erase_if(t_state.seen, [&](const SeenFile& seen) { return seen.path == path; });
}

void RememberSnapshotClaim(const std::shared_ptr<SnapshotLink>& link) {
    t_state.claimed.push_back(link);
}

}  // namespace notes::store

namespace notes {

ReadSnapshot::ReadSnapshot() {
    ++store::t_state.depth;
}

ReadSnapshot::~ReadSnapshot() {
    store::ThreadState& state = store::t_state;
    if (--state.depth > 0) {
        return;
    }
    // The claims go first: a connection the loop below waits for may be
    // claimed again by nobody but this thread, and this thread has no
    // snapshot open any more.
    state.seen.clear();
    std::vector<std::weak_ptr<store::SnapshotLink>> claimed;
    claimed.swap(state.claimed);
    for (const auto& weak : claimed) {
        const std::shared_ptr<store::SnapshotLink> link = weak.lock();
        if (!link) {
            continue;
        }
        std::lock_guard link_lock(link->mutex);
        if (link->connection == nullptr) {
            continue;
        }
        std::lock_guard lock(link->connection->mutex());
        // Another thread's snapshot may have claimed it since.
        link->connection->EndSnapshotRead(&state);
    }
}

}  // namespace notes
