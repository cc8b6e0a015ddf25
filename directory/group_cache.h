// GroupCache: which names are directory groups, and (beyond that) which
// users were found members of which groups, each answer valid for a number
// of minutes.
//
// Used only while the server configuration's CacheGroupsAndUsers is on
// (config/server_options.h); the validity is UserGroupRefreshCacheInterval.
// An entry is valid up to and including its valid-until time (now not
// after it). Expired entries are refreshed in place when their name is
// asked again; entries are never removed, they go with the SignatureCache
// that holds the cache.
//
// Name entries: the name as asked (LMBCS), compared byte for byte. They are
// kept in insertion order (the dump shows that order) and found through a
// hash index, so a look-up costs the same with ten entries or ten
// thousand. At most kMaxEntries names are held; answers for further names
// are given but not stored.
//
// Membership answers: the answer of a whole ISUSERINGROUP test for one
// (group, user) pair, both upper-cased, with the same validity. They spare
// the directory the nested-group walk for a sender who sends again within
// the interval. At most kMaxEntries pairs are held.
//
// Concurrency: every read and change happens under the cache's own
// critical section; the directory is asked without holding it, so two
// threads may ask for the same name at once (the second store refreshes
// the first one's entry).
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/critical_section.h"
#include "platform/types.h"

namespace zodo {

class GroupCache {
  public:
    static constexpr std::size_t kMaxEntries = 65535;

    struct Entry {
        std::string name;  // LMBCS, as asked
        bool is_group = false;
        std::uint32_t hits = 0;  // answers given from this entry since it was stored
        notes::TIMEDATE valid_until;
    };

    GroupCache() = default;
    GroupCache(const GroupCache&) = delete;
    GroupCache& operator=(const GroupCache&) = delete;

    // Whether the local directory knows `name` (LMBCS) as a group ("($VIMGroups)",
    // item ListName). Not cached; a failed look-up answers false.
    static bool IsMemberNAMECheck(const char* name);

    // The same answer through the cache, entries valid `interval_minutes`
    // from when they are stored. The form with `now` is for tests.
    bool IsGroup(const char* name, unsigned interval_minutes);
    bool IsGroup(const char* name, unsigned interval_minutes, const notes::TIMEDATE& now);

    // A still valid membership answer for (group, user), both upper-cased.
    bool FindMembership(const icu::UnicodeString& group, const icu::UnicodeString& user,
                        const notes::TIMEDATE& now, bool* answer);
    void StoreMembership(const icu::UnicodeString& group, const icu::UnicodeString& user,
                         bool answer, unsigned interval_minutes, const notes::TIMEDATE& now);

    // Forgets every name and membership answer (the directory changed).
    void Clear();

    // A copy of the name entries in insertion order, for the dump.
    std::vector<Entry> Snapshot() const;
    std::size_t Count() const;

  private:
    struct Membership {
        bool answer = false;
        notes::TIMEDATE valid_until;
    };

    mutable CriticalSection lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::unordered_map<std::string, Entry*> index_;
    std::unordered_map<std::u16string, Membership> memberships_;
};

// `now` plus `minutes` (the platform's hundredths of a second).
notes::TIMEDATE ValidUntil(const notes::TIMEDATE& now, unsigned minutes);
// Whether an entry valid until `until` is still valid at `now`.
bool StillValid(const notes::TIMEDATE& until, const notes::TIMEDATE& now);

}  // namespace zodo
