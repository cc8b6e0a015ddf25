#include "directory/membership.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/log_switches.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "directory/group_cache.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/names.h"
#include "platform/nsf_item.h"
#include "platform/time.h"
#include "settings/server_options.h"

namespace zodo {

bool LoadUsersGroups(const icu::UnicodeString& user, std::vector<icu::UnicodeString>& names) {
    names.clear();
    const std::string lmbcs = ToLmbcs(user);
    notes::MemoryGuard list;
    const notes::STATUS status = notes::NAMECreateNamesList(nullptr, lmbcs.c_str(), list.out());
    if (status != notes::NOERROR || !list) {
        LogLine(1, "LoadUsersGroups- Failed to build list of groups for user '%s'", 0, status,
                ToNative(user).c_str());
        return false;
    }
    notes::LockedObject data(list.get());
    if (data.get() == nullptr) {
        return false;
    }
    notes::NAMES_LIST header;
    std::memcpy(&header, data.get(), sizeof header);
    const char* p = static_cast<const char*>(data.get()) + sizeof header;
    for (notes::WORD k = 0; k < header.NumNames; ++k) {
        const std::size_t n = std::strlen(p);
        DSUnicodeString name;
        name.setLMBCSString(p);
        names.push_back(name);
        p += n + 1;
    }
    return true;
}

bool IsNameAGroup(const char* name_lmbcs, GroupCache* cache) {
    if (cache != nullptr && CacheGroupsAndUsersOn()) {
        return cache->IsGroup(name_lmbcs, UserGroupRefreshCacheMinutes());
    }
    return GroupCache::IsMemberNAMECheck(name_lmbcs);
}

bool IsNameAGroup(const icu::UnicodeString& name, GroupCache* cache) {
    DSUnicodeString copy(name);
    return IsNameAGroup(copy.getLMBCSString(), cache);
}

namespace {

// What one membership test has learned: the groups walked without finding
// the user, with the shallowest depth each was walked from. A walk from a
// deeper level sees no more than that one did, so it would answer false too.
using Walked = std::unordered_map<std::u16string, int>;

std::u16string Key(const icu::UnicodeString& upper) {
    return std::u16string(upper.getBuffer(), static_cast<std::size_t>(upper.length()));
}

// With `path` the groups leading to the user are pushed innermost first as
// the recursion unwinds.
bool Walk(const icu::UnicodeString& group, const icu::UnicodeString& user_upper, int& depth,
          GroupCache* cache, Walked& walked, std::vector<icu::UnicodeString>* path) {
    LogLine(0, "ISUSERINGROUP-Start:depth-%d", 0, 0, depth);
    if (group.isEmpty()) {
        LogLine(0, "ISUSERINGROUP-Empty Group Name", 0, 0);
        return false;
    }
    if (user_upper.isEmpty()) {
        LogLine(0, "ISUSERINGROUP-Empty User Name", 0, 0);
        return false;
    }
    icu::UnicodeString group_upper(group);
    group_upper.toUpper();
    const std::u16string key = Key(group_upper);
    if (const auto seen = walked.find(key); seen != walked.end() && seen->second <= depth) {
        return false;
    }
    ++depth;
    struct Restore {
        int& depth;
        ~Restore() { --depth; }
    } restore{depth};
    if (depth > kMaxGroupDepth) {
        LogLine(1, "ISUSERINGROUP-MAXIMUM Depth reached(40)", 0, 0);
        return false;
    }
    const int walked_from = depth - 1;
    DSUnicodeString group_text(group);
    if (IsDebugLogOn()) {
        LogLine(0, "ISUSERINGROUP-Looking for user %s in group %s", 0, 0,
                ToNative(user_upper).c_str(), group_text.getNativeString());
        UnicodeDump(group);
        UnicodeDump(user_upper);
    }
    char canonical[notes::MAXUSERNAME + 1] = {};
    if (notes::DNCanonicalize(group_text.getLMBCSString(), canonical, sizeof canonical, nullptr) !=
        notes::NOERROR) {
        std::strncpy(canonical, group_text.getLMBCSString(), notes::MAXUSERNAME);
    }
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "($VIMGroups)", 1, canonical, 1,
                           "Members", lookup.out());
    if (status != notes::NOERROR) {
        LogLine(0, "ISUSERINGROUP-NAMELOOKUP2 Failed", 0, status);
        return false;
    }
    if (!lookup) {
        LogLine(1, "ISUSERINGROUP-Invalid Lookup Handle", 0, 0);
        return false;
    }
    notes::LockedObject data(lookup.get());
    if (data.get() == nullptr) {
        LogLine(1, "ISUSERINGROUP-Invalid Lookup Handle", 0, 0);
        return false;
    }
    const void* name = notes::NAMELocateNextName2(data.get(), nullptr, nullptr);
    const void* match = nullptr;
    char member[1024];
    while (name != nullptr && (match = notes::NAMELocateNextMatch2(data.get(), name, match))) {
        notes::WORD length = 0;
        for (notes::WORD n = 0;
             notes::NAMEGetTextItem2(match, 0, n, member, sizeof member, &length) == notes::NOERROR;
             ++n) {
            DSUnicodeString member_text;
            member_text.setLMBCSString(member);
            icu::UnicodeString member_upper(member_text);
            member_upper.toUpper();
            if (member_upper == user_upper) {
                if (path != nullptr) {
                    path->push_back(group);
                }
                return true;
            }
            // A group this test already walked from here or higher up
            // cannot hold the user: skip it without asking the directory.
            if (const auto seen = walked.find(Key(member_upper));
                seen != walked.end() && seen->second <= depth) {
                continue;
            }
            if (IsNameAGroup(member, cache) &&
                Walk(member_text, user_upper, depth, cache, walked, path)) {
                if (path != nullptr) {
                    path->push_back(group);
                }
                return true;
            }
        }
    }
    const auto [seen, inserted] = walked.emplace(key, walked_from);
    if (!inserted && walked_from < seen->second) {
        seen->second = walked_from;
    }
    return false;
}

}  // namespace

bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int& depth,
                   GroupCache* cache, MembershipTrace* trace) {
    icu::UnicodeString user_upper(user);
    user_upper.toUpper();
    const bool caching = cache != nullptr && depth == 0 && CacheGroupsAndUsersOn() &&
                         !group.isEmpty() && !user.isEmpty();
    icu::UnicodeString group_upper;
    notes::TIMEDATE now;
    if (caching) {
        group_upper = group;
        group_upper.toUpper();
        notes::OSCurrentTIMEDATE(&now);
        bool answer = false;
        if (cache->FindMembership(group_upper, user_upper, now, &answer)) {
            if (trace != nullptr) {
                trace->from_cache = true;
            }
            return answer;
        }
    }
    Walked walked;
    std::vector<icu::UnicodeString>* path = trace != nullptr ? &trace->path : nullptr;
    if (path != nullptr) {
        path->clear();
    }
    const bool answer = Walk(group, user_upper, depth, cache, walked, path);
    if (path != nullptr) {
        std::reverse(path->begin(), path->end());
    }
    if (caching) {
        cache->StoreMembership(group_upper, user_upper, answer, UserGroupRefreshCacheMinutes(),
                               now);
    }
    return answer;
}

bool IsUserAndWildCard(const icu::UnicodeString& pattern, const icu::UnicodeString& user) {
    icu::UnicodeString user_upper(user);
    user_upper.toUpper();
    if (pattern.indexOf(u'*') < 0) {
        icu::UnicodeString upper(pattern);
        upper.toUpper();
        LogLine(0, "IsUserAndWildCard-group matches username", 0, 0);
        return upper == user_upper;
    }
    icu::UnicodeString rest(pattern, 1);
    rest.toUpper();
    LogLine(0, "IsUserAndWildCard-group Endwith username", 0, 0);
    return user_upper.endsWith(rest);
}

bool IsAnyRecipientInGroup(notes::NOTEHANDLE mail, const icu::UnicodeString& group,
                           const char* item, GroupCache* cache) {
    const notes::WORD count = notes::NSFItemGetTextListEntries(mail, item);
    int depth = 0;
    char entry[257];
    for (notes::WORD i = 0; i < count; ++i) {
        notes::NSFItemGetTextListEntry(mail, item, i, entry, sizeof entry);
        char domain[notes::MAXUSERNAME] = {};
        notes::MailParseAddress(entry, nullptr, 0, domain, sizeof domain);
        std::string domain_text(domain);
        if (!domain_text.empty() && domain_text.back() == '>') {
            domain_text.pop_back();
        }
        std::string address(entry);
        // Cut at the "@" that introduces the domain: the last one, so a
        // local part that happens to contain the domain's text stays whole.
        if (!domain_text.empty()) {
            const std::size_t at = address.rfind('@');
            if (at != std::string::npos &&
                address.compare(at + 1, domain_text.size(), domain_text) == 0) {
                address.erase(at);
            }
        }
        DSUnicodeString name;
        name.setLMBCSString(address.c_str());
        if (ISUSERINGROUP(group, name, depth, cache)) {
            return true;
        }
    }
    return false;
}

}  // namespace zodo
