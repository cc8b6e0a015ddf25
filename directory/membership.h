// Group membership: the questions the selection, the exclusion groups, the
// sub-signature conditions and the template commands ask of the directory.
//
// Names compare as Unicode after the default upper-casing. Members are
// compared as whole names: a member written in canonical form matches the
// user only when the user name is passed in canonical form too.
//
// Nested groups. ISUSERINGROUP follows nested groups depth first, in member
// order, at most kMaxGroupDepth levels: the 41st level logs "ISUSERINGROUP-
// MAXIMUM Depth reached(40)" at level 1 and answers false for that branch
// (members found higher up still answer true). Within one test a group
// already walked without finding the user is not walked again at the same
// or a deeper level, so a directory whose groups each sit in two parents
// (a diamond, forty levels deep) costs one walk per group instead of one
// per path; the answers are those of the plain walk.
//
// Caches. The `cache` arguments (may be null: no caching) are the
// SignatureCache's GroupCache; they are used only while CacheGroupsAndUsers
// is on (config/server_options.h). With them a whole test's answer is
// remembered per (group, user) for UserGroupRefreshCacheInterval minutes.
//
// Every directory failure answers false after its log line.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "platform/types.h"

namespace zodo {

class GroupCache;
struct MembershipTrace;

constexpr int kMaxGroupDepth = 40;

// The names and groups under which the directory knows `user`, in the
// platform's names-list order. False (and a level-1 log line) when the
// list cannot be built.
bool LoadUsersGroups(const icu::UnicodeString& user, std::vector<icu::UnicodeString>& names);

// Whether `name` is a directory group: through `cache` when caching is on,
// else asking the directory.
bool IsNameAGroup(const char* name_lmbcs, GroupCache* cache);
bool IsNameAGroup(const icu::UnicodeString& name, GroupCache* cache);

// Whether `user` is a member of `group`, directly or through nested groups.
// `depth` is the nesting counter (callers start it at 0); it comes back as
// it went in. With `trace` (may be null) the groups that led to the user
// are recorded, outermost first (base/pipeline_observer.h).
bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int& depth,
                   GroupCache* cache = nullptr, MembershipTrace* trace = nullptr);

// Whether `user` matches `pattern`: without a "*" the two names are equal
// (letter case aside); with a "*" anywhere, the pattern's first character is
// dropped and the user name must end with the rest ("*/O=Acme").
bool IsUserAndWildCard(const icu::UnicodeString& pattern, const icu::UnicodeString& user);

// Whether any entry of the mail's text-list item `item`, with its "@domain"
// cut off, is a member of `group`. False when the item is absent.
bool IsAnyRecipientInGroup(notes::NOTEHANDLE mail, const icu::UnicodeString& group,
                           const char* item, GroupCache* cache = nullptr);

}  // namespace zodo
