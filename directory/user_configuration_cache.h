// UserConfigurationCache: which configuration each sender received, so the
// selection is not run again for every message of the same sender.
//
// An entry holds the user name, the configuration name (empty: no
// configuration applied), a valid flag and a valid-until time. Users
// compare case-insensitively (Unicode case folding). The valid flag is
// cleared by the valid check once the time has passed; Store leaves an
// entry whose flag is still set untouched (so an entry is refreshed only
// after a look-up found it expired). An entry is valid up to and including
// its valid-until time.
//
// Used only while CacheGroupsAndUsers is on; the validity is
// UserGroupRefreshCacheInterval minutes. Entries are found through a hash
// index on the folded user name; at most kMaxEntries users are held
// (further users are answered but not stored).
//
// Concurrency: every read and change under the cache's own critical
// section, never held together with the group cache's.
#pragma once

#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/critical_section.h"
#include "platform/types.h"

namespace zodo {

class UserConfigurationCache {
  public:
    static constexpr std::size_t kMaxEntries = 65535;

    struct Entry {
        notes::TIMEDATE valid_until;
        bool valid = false;
        icu::UnicodeString user;
        icu::UnicodeString config;  // empty: no configuration applied
    };

    UserConfigurationCache() = default;
    UserConfigurationCache(const UserConfigurationCache&) = delete;
    UserConfigurationCache& operator=(const UserConfigurationCache&) = delete;

    // The configuration name of `user` when a valid entry exists (it may be
    // empty: the user had none). The forms with `now` are for tests.
    std::optional<icu::UnicodeString> GetValid(const icu::UnicodeString& user);
    std::optional<icu::UnicodeString> GetValid(const icu::UnicodeString& user,
                                               const notes::TIMEDATE& now);

    // Stores `config` for `user`, valid `interval_minutes` from now.
    void Store(const icu::UnicodeString& user, const icu::UnicodeString& config,
               unsigned interval_minutes);
    void Store(const icu::UnicodeString& user, const icu::UnicodeString& config,
               unsigned interval_minutes, const notes::TIMEDATE& now);

    // A copy of the entries in insertion order, for the dump.
    std::vector<Entry> Snapshot() const;
    // Forgets every user (the directory changed).
    void Clear();
    std::size_t Count() const;

  private:
    Entry* Find(const icu::UnicodeString& user);  // caller holds the lock

    mutable CriticalSection lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<std::u16string, Entry*> index_;
};

}  // namespace zodo
