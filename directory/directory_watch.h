// Membership answers follow the directory. While CacheGroupsAndUsers is on,
// the group cache and the per-user configuration cache keep answers for
// UserGroupRefreshCacheInterval minutes (720 by default); someone removed
// from a group must not keep the old answer that long. So the directory's
// modification time (NSFDbModifiedTime of names.nsf: any document saved or
// deleted, by any process) is looked at, at most once every
// kDirectoryCheckSeconds, by the first message that consults the caches;
// when it moved, both caches are emptied and asked afresh.
//
// Bound: a message that starts more than kDirectoryCheckSeconds after a
// directory change gets answers that include it, whatever the interval.
//
// BUGS: an answer the directory gave just before a change, stored by a
// message that was already asking while the change was seen, stays until
// the next change or its interval ends.
#pragma once

#include "directory/group_cache.h"
#include "directory/user_configuration_cache.h"

namespace zodo {

constexpr int kDirectoryCheckSeconds = 1;
constexpr const char* kDirectoryDatabase = "names.nsf";

// Empties both caches when the directory changed since the last look;
// true when it did. Looks at most once every kDirectoryCheckSeconds per
// process; a directory that cannot be opened changes nothing.
bool ForgetMembershipIfDirectoryChanged(GroupCache& groups, UserConfigurationCache& users);

// Forgets what was last seen of the directory, so that the next call looks
// at once (tests).
void ResetDirectoryWatch();

}  // namespace zodo
