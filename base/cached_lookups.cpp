#include "base/cached_lookups.h"

#include "base/log.h"

namespace zodo {

bool CachedLookups::AddToCache(const icu::UnicodeString& key, const icu::UnicodeString& value) {
    if (count_ + 1 >= kSlots) {
        LogLine(0, "CachedLookups::AddToCache Cache Limit Reached", 0, 0);
        return false;
    }
    ++count_;
    keys_[count_] = key;
    keys_[count_].toUpper();
    values_[count_] = value;
    return true;
}

bool CachedLookups::GetCacheValue(const icu::UnicodeString& key, icu::UnicodeString& value) const {
    LogLine(0, "CachedLookups::GetCacheValue Start", 0, 0);
    icu::UnicodeString upper(key);
    upper.toUpper();
    if (count_ == 0) {
        LogLine(0, "CachedLookups::GetCacheValue Empty returning not found", 0, 0);
        return false;
    }
    for (int slot = 1; slot <= count_; ++slot) {
        LogLine(0, "CachedLookups::GetCacheValue Checking", 0, 0);
        if (keys_[slot] == upper) {
            value = values_[slot];
            LogLine(0, "CachedLookups::GetCacheValue End Found", 0, 0);
            return true;
        }
    }
    LogLine(0, "CachedLookups::GetCacheValue End - Not Found", 0, 0);
    return false;
}

}  // namespace zodo
