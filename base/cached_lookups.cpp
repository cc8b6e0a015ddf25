#include "base/cached_lookups.h"

#include <cstdint>

#include "base/log.h"

namespace zodo {

namespace {

// The marks an expanded tag carries around its values (noncharacters) and
// U+FFFD: characters without case.
bool IsCaselessMark(char16_t c) {
    return (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFD;
}

// Keys compare without regard to case. They are nearly always ASCII and
// the expansion's marks, whose upper case needs no case-mapping tables
// (and no locale: a Turkish "i" must not make a key of its own); any other
// key is mapped by ICU.
void UpperCaseKey(icu::UnicodeString& key) {
    const std::int32_t length = key.length();
    const char16_t* read = key.getBuffer();
    for (std::int32_t i = 0; i < length; ++i) {
        if (read[i] >= 0x80 && !IsCaselessMark(read[i])) {
            key.toUpper();
            return;
        }
    }
    char16_t* write = key.getBuffer(length);
    if (write == nullptr) {
        return;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        if (write[i] >= u'a' && write[i] <= u'z') {
            write[i] = static_cast<char16_t>(write[i] - (u'a' - u'A'));
        }
    }
    key.releaseBuffer(length);
}

}  // namespace

bool CachedLookups::AddToCache(const icu::UnicodeString& key, const icu::UnicodeString& value) {
    if (count_ + 1 >= kSlots) {
        LogLine(0, "CachedLookups::AddToCache Cache Limit Reached", 0, 0);
        return false;
    }
    ++count_;
    keys_[count_] = key;
    UpperCaseKey(keys_[count_]);
    values_[count_] = value;
    return true;
}

bool CachedLookups::GetCacheValue(const icu::UnicodeString& key, icu::UnicodeString& value) const {
    LogLine(0, "CachedLookups::GetCacheValue Start", 0, 0);
    icu::UnicodeString upper(key);
    UpperCaseKey(upper);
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
