#include "directory/group_cache.h"

#include <cstring>

#include "base/log.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/time.h"

namespace zodo {

notes::TIMEDATE ValidUntil(const notes::TIMEDATE& now, unsigned minutes) {
    notes::TIMEDATE until = now;
    // Whole minutes, so that a long interval cannot overflow the hundredths.
    notes::TimeDateAdjust(&until, 0, 0, static_cast<int>(minutes), 0, 0, 0, 0);
    return until;
}

bool StillValid(const notes::TIMEDATE& until, const notes::TIMEDATE& now) {
    return notes::TimeDateCompare(&now, &until) <= 0;
}

bool GroupCache::IsMemberNAMECheck(const char* name) {
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 1, "($VIMGroups)", 1, name, 1,
                           "ListName", lookup.out());
    if (status != notes::NOERROR) {
        LogLine(1, "GroupCache::IsMemberNAMECheck-NAMELOOKUP2 Failed", 0, status);
        return false;
    }
    if (!lookup) {
        LogLine(1, "GroupCache::IsMemberNAMECheck-Invalid Handle", 0, 0);
        return false;
    }
    notes::LockedObject data(lookup.get());
    if (data.get() == nullptr) {
        LogLine(1, "GroupCache::IsMemberNAMECheck-Invalid Handle", 0, 0);
        return false;
    }
    notes::DWORD matches = 0;
    notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    LogLine(0, "GroupCache::IsMemberNAMECheck:Number of grouds %d", 0, 0,
            static_cast<int>(matches));
    return matches > 0;
}

bool GroupCache::IsGroup(const char* name, unsigned interval_minutes) {
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    return IsGroup(name, interval_minutes, now);
}

bool GroupCache::IsGroup(const char* name, unsigned interval_minutes, const notes::TIMEDATE& now) {
    const std::string key(name);
    {
        CriticalSectionLock hold(lock_);
        const auto found = index_.find(key);
        if (found != index_.end()) {
            Entry& entry = *found->second;
            ++entry.hits;
            if (StillValid(entry.valid_until, now)) {
                return entry.is_group;
            }
        }
    }
    const bool answer = IsMemberNAMECheck(name);
    CriticalSectionLock hold(lock_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
        Entry& entry = *found->second;
        entry.is_group = answer;
        entry.hits = 0;
        entry.valid_until = ValidUntil(now, interval_minutes);
    } else if (entries_.size() < kMaxEntries) {
        auto entry = std::make_unique<Entry>();
        entry->name = key;
        entry->is_group = answer;
        entry->valid_until = ValidUntil(now, interval_minutes);
        index_.emplace(key, entry.get());
        entries_.push_back(std::move(entry));
        LogLine(0, "GroupCache::Added To Collection-%s", 0, 0, name);
    }
    return answer;
}

namespace {

std::u16string PairKey(const icu::UnicodeString& group, const icu::UnicodeString& user) {
    std::u16string key(group.getBuffer(), static_cast<std::size_t>(group.length()));
    key.push_back(u'\0');
    key.append(user.getBuffer(), static_cast<std::size_t>(user.length()));
    return key;
}

}  // namespace

bool GroupCache::FindMembership(const icu::UnicodeString& group, const icu::UnicodeString& user,
                                const notes::TIMEDATE& now, bool* answer) {
    const std::u16string key = PairKey(group, user);
    CriticalSectionLock hold(lock_);
    const auto found = memberships_.find(key);
    if (found == memberships_.end() || !StillValid(found->second.valid_until, now)) {
        return false;
    }
    *answer = found->second.answer;
    return true;
}

void GroupCache::StoreMembership(const icu::UnicodeString& group, const icu::UnicodeString& user,
                                 bool answer, unsigned interval_minutes,
                                 const notes::TIMEDATE& now) {
    std::u16string key = PairKey(group, user);
    CriticalSectionLock hold(lock_);
    const auto found = memberships_.find(key);
    if (found == memberships_.end() && memberships_.size() >= kMaxEntries) {
        return;
    }
    Membership& m = memberships_[std::move(key)];
    m.answer = answer;
    m.valid_until = ValidUntil(now, interval_minutes);
}

std::vector<GroupCache::Entry> GroupCache::Snapshot() const {
    CriticalSectionLock hold(lock_);
    std::vector<Entry> copy;
    copy.reserve(entries_.size());
    for (const auto& entry : entries_) {
        copy.push_back(*entry);
    }
    return copy;
}

void GroupCache::Clear() {
    CriticalSectionLock hold(lock_);
    index_.clear();
    entries_.clear();
    memberships_.clear();
}

std::size_t GroupCache::Count() const {
    CriticalSectionLock hold(lock_);
    return entries_.size();
}

}  // namespace zodo
