// Read snapshots: which connections a thread's snapshot claimed, and the
// thread's write count.
#include "notes/store/read_snapshot.h"

#include <vector>

#include "platform/nsf_db.h"

namespace notes::store {

namespace {

struct ThreadState {
    int depth = 0;
    std::uint64_t writes = 0;
    std::vector<std::weak_ptr<SnapshotLink>> claimed;
};

thread_local ThreadState t_state;

}  // namespace

const void* ThreadSnapshot() {
    return t_state.depth > 0 ? &t_state : nullptr;
}

std::uint64_t ThreadWriteCount() {
    return t_state.writes;
}

void CountThreadWrite() {
    ++t_state.writes;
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
