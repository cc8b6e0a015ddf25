#include "directory/directory_watch.h"

#include <chrono>
#include <mutex>

#include "base/log.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/status.h"
#include "platform/time.h"

namespace zodo {

namespace {

using Clock = std::chrono::steady_clock;

struct WatchState {
    std::mutex mutex;
    Clock::time_point next_look{};
    bool known = false;
    notes::TIMEDATE modified;   // the directory's time at the last look
    notes::TIMEDATE looked_at;  // when that look was
};

WatchState& State() {
    static WatchState state;
    return state;
}

// A change saved in the same hundredth of a second as the one we saw would
// leave the time unchanged: a time this close to the look (a few
// hundredths, for the clock's steps) counts as a change at the next look.
bool TooCloseToTell(const notes::TIMEDATE& modified, const notes::TIMEDATE& looked_at) {
    notes::TIMEDATE margin = looked_at;
    notes::TimeDateAdjust(&margin, -5, 0, 0, 0, 0, 0, 0);
    return notes::TimeDateCompare(&modified, &margin) >= 0;
}

}  // namespace

bool ForgetMembershipIfDirectoryChanged(GroupCache& groups, UserConfigurationCache& users) {
    WatchState& state = State();
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    if (state.known && now < state.next_look) {
        return false;
    }
    state.next_look = now + std::chrono::seconds(kDirectoryCheckSeconds);
    notes::DatabaseGuard directory;
    notes::TIMEDATE modified;
    if (notes::NSFDbOpen(kDirectoryDatabase, directory.out()) != notes::NOERROR ||
        notes::NSFDbModifiedTime(directory.get(), &modified, nullptr) != notes::NOERROR) {
        return false;
    }
    notes::TIMEDATE looked_at;
    notes::OSCurrentTIMEDATE(&looked_at);
    const bool changed = state.known && (notes::TimeDateCompare(&modified, &state.modified) != 0 ||
                                         TooCloseToTell(state.modified, state.looked_at));
    state.known = true;
    state.modified = modified;
    state.looked_at = looked_at;
    if (changed) {
        groups.Clear();
        users.Clear();
        LogLine(0, "Directory changed: membership caches emptied", 0, 0);
    }
    return changed;
}

void ResetDirectoryWatch() {
    WatchState& state = State();
    std::lock_guard lock(state.mutex);
    state.known = false;
    state.next_look = {};
}

}  // namespace zodo
