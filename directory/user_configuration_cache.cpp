/*
 * Keeps each user's configuration name with an expiry time. entries_ owns every Entry through a
 * unique_ptr, so the Entry pointers in index_, keyed by the case-folded name, stay valid as the
 * vector grows. GetValid and Store both take lock_ and then look up through Find. GetValid clears
 * a flag whose time has passed, and Store rewrites only a new entry or one already marked invalid.
 * Snapshot copies the entries under the lock, and Clear drops the index and its owners together.
 */
#include "directory/user_configuration_cache.h"

#include "base/log.h"
#include "base/note_text.h"
#include "directory/group_cache.h"
#include "platform/time.h"

namespace zodo {

namespace {

// The index key: "ANN" and "ann" fold to the same string, so they share one entry.
std::u16string Folded(const icu::UnicodeString& user) {
    icu::UnicodeString folded(user);
    folded.foldCase();
    return std::u16string(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
}

}  // namespace

// The caller must already hold lock_. Each hit is logged.
UserConfigurationCache::Entry* UserConfigurationCache::Find(const icu::UnicodeString& user) {
    const auto found = index_.find(Folded(user));
    if (found == index_.end()) {
        return nullptr;
    }
    LogLine(0, "UserConfigurationCache::Extracted From Collection-%s - %s", 0, 0,
            ToNative(found->second->user).c_str(), ToNative(found->second->config).c_str());
    return found->second;
}

std::optional<icu::UnicodeString> UserConfigurationCache::GetValid(const icu::UnicodeString& user) {
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    return GetValid(user, now);
}

std::optional<icu::UnicodeString> UserConfigurationCache::GetValid(const icu::UnicodeString& user,
                                                                   const notes::TIMEDATE& now) {
    CriticalSectionLock hold(lock_);
    Entry* entry = Find(user);
    if (entry == nullptr) {
        return std::nullopt;
    }
    // The time is checked only while the flag is set. Once cleared, the flag stays cleared until
    // Store sets it again.
    if (entry->valid && !StillValid(entry->valid_until, now)) {
        entry->valid = false;
    }
    // An empty config still comes back as a value, which is distinct from nullopt (no valid
    // entry).
    if (!entry->valid) {
        return std::nullopt;
    }
    return entry->config;
}

void UserConfigurationCache::Store(const icu::UnicodeString& user, const icu::UnicodeString& config,
                                   unsigned interval_minutes) {
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    Store(user, config, interval_minutes, now);
}

void UserConfigurationCache::Store(const icu::UnicodeString& user, const icu::UnicodeString& config,
                                   unsigned interval_minutes, const notes::TIMEDATE& now) {
    CriticalSectionLock hold(lock_);
    Entry* entry = Find(user);
    if (entry == nullptr) {
        // At 65535 users a new user is neither stored nor logged, and the call returns quietly.
        if (entries_.size() >= kMaxEntries) {
            return;
        }
        auto fresh = std::make_unique<Entry>();
        fresh->user = user;
        // The raw pointer is taken before the move. Moving the unique_ptr into entries_ keeps the
        // same address, so the index entry stays valid.
        entry = fresh.get();
        index_.emplace(Folded(user), entry);
        entries_.push_back(std::move(fresh));
        LogLine(0, "UserConfigurationCache::Added To Collection-%s - %s", 0, 0,
                ToNative(user).c_str(), ToNative(config).c_str());
    } else if (entry->valid) {
        LogLine(0, "UserConfigurationCache::In Collection-%s - %s", 0, 0, ToNative(user).c_str(),
                ToNative(config).c_str());
        return;
    } else {
        LogLine(0, "UserConfigurationCache::Updated Collection-%s - %s", 0, 0,
                ToNative(user).c_str(), ToNative(config).c_str());
    }
    entry->config = config;
    entry->valid_until = ValidUntil(now, interval_minutes);
    entry->valid = true;
    // A zeroed 81-byte buffer that receives the valid-until time as text for the log line.
    char when[81] = {};
    notes::ConvertTIMEDATEToText(&entry->valid_until, when, sizeof when, nullptr);
    LogLine(0, "UserCacheUPDATE Check NOW/Cache- %s - %s -%s", 0, 0, when, ToNative(config).c_str(),
            ToNative(user).c_str());
}

std::vector<UserConfigurationCache::Entry> UserConfigurationCache::Snapshot() const {
    CriticalSectionLock hold(lock_);
    std::vector<Entry> copy;
    copy.reserve(entries_.size());
    for (const auto& entry : entries_) {
        copy.push_back(*entry);
    }
    return copy;
}

void UserConfigurationCache::Clear() {
    CriticalSectionLock hold(lock_);
    // The index and its owners are cleared together, so no index pointer is left dangling.
    index_.clear();
    entries_.clear();
}

std::size_t UserConfigurationCache::Count() const {
    CriticalSectionLock hold(lock_);
    return entries_.size();
}

}  // namespace zodo
