/*
 * Keeps the server options in one process-wide store. SetServerOptions writes the four scalars as
 * separate atomics and then the filter text under a mutex, and GetServerOptions copies them back
 * in the same order. The single-value getters each read one atomic and never take the lock, so
 * they never wait on a filter copy.
 */
#include "settings/server_options.h"

#include <atomic>
#include <mutex>

namespace zodo {

namespace {

// The initial values match ServerOptions's member defaults, so any read before the first
// SetServerOptions sees all flags off and 720 minutes.
struct OptionStore {
    std::mutex lock;  // guards `filter`
    std::string filter;
    std::atomic<bool> use_server_access{false};
    std::atomic<bool> allow_external_users{false};
    std::atomic<bool> cache_groups_and_users{false};
    std::atomic<unsigned> user_group_refresh_minutes{720};
};

// A function-local static is built on first use and its construction is thread-safe, so there is
// no dependence on the order in which globals are initialised.
OptionStore& TheStore() {
    static OptionStore store;
    return store;
}

}  // namespace

ServerOptions GetServerOptions() {
    OptionStore& s = TheStore();
    ServerOptions options;
    options.use_server_access = s.use_server_access;
    options.allow_external_users = s.allow_external_users;
    options.cache_groups_and_users = s.cache_groups_and_users;
    options.user_group_refresh_minutes = s.user_group_refresh_minutes;
    // The lock guards only the string copy; the scalars above are atomics and are read without it.
    std::lock_guard<std::mutex> hold(s.lock);
    options.filter_formula = s.filter;
    return options;
}

void SetServerOptions(const ServerOptions& options) {
    OptionStore& s = TheStore();
    s.use_server_access = options.use_server_access;
    s.allow_external_users = options.allow_external_users;
    s.cache_groups_and_users = options.cache_groups_and_users;
    s.user_group_refresh_minutes = options.user_group_refresh_minutes;
    std::lock_guard<std::mutex> hold(s.lock);
    s.filter = options.filter_formula;
}

bool CacheGroupsAndUsersOn() {
    return TheStore().cache_groups_and_users;
}
unsigned UserGroupRefreshCacheMinutes() {
    return TheStore().user_group_refresh_minutes;
}
bool AllowExternalUsersOn() {
    return TheStore().allow_external_users;
}
bool UseServerAccessOn() {
    return TheStore().use_server_access;
}

}  // namespace zodo
