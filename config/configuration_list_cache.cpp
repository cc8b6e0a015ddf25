/*
 * Keeps one configuration list per view name under a single mutex. A hit returns a copy. A miss
 * reads the view with the lock released, then stores the result unless a reload is pending or the
 * list came back empty.
 */
#include "config/configuration_list_cache.h"

namespace zodo {

std::vector<SignatureConfiguration> ConfigurationListCache::Get(notes::DBHANDLE db,
                                                                notes::HCOLLECTION collection,
                                                                const char* view_name,
                                                                bool reload_pending) {
    if (!reload_pending) {
        std::lock_guard lock(mutex_);
        if (auto found = lists_.find(view_name); found != lists_.end()) {
            return found->second;
        }
    }
    // Two threads that miss together both read the view; emplace keeps the first list stored and
    // ignores the second.
    std::vector<SignatureConfiguration> list = LoadConfigurationNames(db, collection);
    if (!reload_pending && !list.empty()) {
        std::lock_guard lock(mutex_);
        lists_.emplace(view_name, list);
    }
    return list;
}

}  // namespace zodo
