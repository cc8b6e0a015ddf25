// CachedLookups: the per-message cache of template results.
//
// Within one message a tag that was expanded once is not run again: its
// result is taken from here. Keys (whole tag texts) are compared without
// regard to letter case. The cache holds at most 49 entries; further
// additions are refused and simply not cached.
//
// A CachedLookups belongs to one message on one thread; it is not locked.
// As the message's look-up context it also carries the message's observer,
// so that the steps it is handed to can report what they decide.
#pragma once

#include <unicode/unistr.h>

#include <array>
#include <cstdint>

namespace zodo {

class LDAPLookup;
class PipelineObserver;

class CachedLookups {
  public:
    static constexpr int kSlots = 50;  // slot 0 is never used

    CachedLookups() = default;

    // The message's LDAP connections, handed to template expansion along
    // with the cache (the message's LookupContext).
    LDAPLookup* ldap = nullptr;

    // Who listens to the message's decisions (base/pipeline_observer.h);
    // null in the mail hook: nobody. Not owned.
    PipelineObserver* observer = nullptr;

    // True and `value` set when `key` (any letter case) was cached.
    bool GetCacheValue(const icu::UnicodeString& key, icu::UnicodeString& value) const;

    // Stores `value` under `key`; false when the cache is full.
    bool AddToCache(const icu::UnicodeString& key, const icu::UnicodeString& value);

    std::uint16_t count() const { return count_; }

  private:
    std::array<icu::UnicodeString, kSlots> keys_;
    std::array<icu::UnicodeString, kSlots> values_;
    std::uint16_t count_ = 0;
};

// What a message's template expansions share: the result cache and the LDAP
// connections it refers to; and the message's observer.
using LookupContext = CachedLookups;

}  // namespace zodo
