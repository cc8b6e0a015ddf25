// A user's mail file: where the directory says it is (the person's
// `MailServer` and `MailFile`), reached by the path OSPathNetConstruct
// builds (platform/nsf_db.h: a mail file of another server cannot be
// opened from here).
//
// Users are named as the walk has them (LMBCS; any form the directory's
// "$Users" name space knows).
#pragma once

#include <string>

#include "platform/guards.h"
#include "platform/types.h"

namespace zodo {

// The user's `MailServer` and `MailFile` from the directory (either may
// come back empty). False when the directory does not know the user or
// cannot be read; `*status` (may be null) receives the platform's status.
bool LookupUserMailFile(const std::string& user, std::string* server, std::string* file,
                        notes::STATUS* status = nullptr);

// Opens the user's mail file into `mail`. The platform's status:
// ERR_NOT_FOUND when the directory does not know the user, ERR_NOEXIST
// when the person has no `MailFile` or the file does not exist,
// ERR_SERVER_NOT_REACHABLE for a mail file of another server.
// `*path` (may be null) receives the path tried.
notes::STATUS OpenUserMailFile(const std::string& user, notes::DatabaseGuard& mail,
                               std::string* path = nullptr);

}  // namespace zodo
