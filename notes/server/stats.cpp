// Platform statistics: an ordered map under one lock. Updates are rare
// (a few per message), so a single mutex is cheaper than anything finer.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/stats.h"
#include "platform/status.h"

namespace notes {

namespace {

struct Statistic {
    WORD flags = 0;
    std::int32_t value = 0;
};

using Key = std::pair<std::string, std::string>;  // facility, name

std::mutex stats_mutex;
std::map<Key, Statistic>& Stats() {
    static std::map<Key, Statistic> stats;
    return stats;
}

bool ValidStatName(const char* text) {
    return text != nullptr && *text != '\0' && std::strlen(text) <= kMaxStatNameBytes;
}

}  // namespace

STATUS StatUpdate(const char* facility, const char* name, WORD flags, WORD value_type,
                  const void* value) {
    if (!ValidStatName(facility) || !ValidStatName(name) || value == nullptr ||
        value_type != VT_LONG) {
        return ERR_BAD_PARAM;
    }
    std::int32_t given = 0;
    std::memcpy(&given, value, sizeof given);
    std::lock_guard lock(stats_mutex);
    Statistic& stat = Stats()[Key(facility, name)];
    stat.flags = flags;
    if ((flags & ST_ADDITIVE) != 0) {
        stat.value = static_cast<std::int32_t>(static_cast<std::uint32_t>(stat.value) +
                                               static_cast<std::uint32_t>(given));
    } else {
        stat.value = given;
    }
    return NOERROR;
}

STATUS StatDelete(const char* facility, const char* name) {
    if (!ValidStatName(facility) || !ValidStatName(name)) {
        return ERR_BAD_PARAM;
    }
    std::lock_guard lock(stats_mutex);
    return Stats().erase(Key(facility, name)) == 0 ? ERR_STAT_NOT_FOUND : NOERROR;
}

STATUS StatQueryLong(const char* facility, const char* name, std::int32_t* value) {
    if (!ValidStatName(facility) || !ValidStatName(name) || value == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::lock_guard lock(stats_mutex);
    auto it = Stats().find(Key(facility, name));
    if (it == Stats().end()) {
        return ERR_STAT_NOT_FOUND;
    }
    *value = it->second.value;
    return NOERROR;
}

STATUS StatReset(const char* facility, const char* name) {
    std::lock_guard lock(stats_mutex);
    for (auto& [key, stat] : Stats()) {
        if (facility != nullptr && key.first != facility) {
            continue;
        }
        if (name != nullptr && key.second != name) {
            continue;
        }
        if ((stat.flags & ST_RESETTABLE) != 0) {
            stat.value = 0;
        }
    }
    return NOERROR;
}

STATUS StatEnum(const char* facility, STATENUMPROC callback, void* context) {
    if (callback == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::vector<std::pair<Key, Statistic>> copy;
    {
        std::lock_guard lock(stats_mutex);
        for (const auto& entry : Stats()) {
            if (facility == nullptr || entry.first.first == facility) {
                copy.push_back(entry);
            }
        }
    }
    for (const auto& [key, stat] : copy) {
        const STATUS status =
            callback(context, key.first.c_str(), key.second.c_str(), VT_LONG, &stat.value);
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

}  // namespace notes
