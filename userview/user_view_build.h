// Building the user view: the documents of the configuration database
// that hold, per user, the configuration that applies and the values of
// the user-defined commands (userview/user_document.h), for every person
// of the directory, for the members of a group or for one person.
//
// A full run updates each person's document in place and saves only those
// that changed; a run for a name clears and rebuilds the documents of that
// person or of the group's members (nested groups included). Progress goes
// to the console log at level 1, every tenth of the people; the run stops
// after the person in hand when the server shuts down.
//
// Limits: groups nest at most kMaxGroupDepth deep (the rest is logged and
// skipped); a group met again in the same run (a cycle, or a group listed
// twice) is processed once.
//
// Runs on the caller's thread; mail may flow meanwhile: each document is
// written in one update, and a message reads either the old or the new one.
#pragma once

#include <string>

#include "platform/types.h"

namespace zodo::userview {

inline constexpr int kMaxGroupDepth = 40;

struct UserViewBuildResult {
    bool ran = false;      // the database opened and there were commands to keep
    int people = 0;        // people processed
    int saved = 0;         // documents written
    bool stopped = false;  // the server shut down before the end
};

// The whole run for `name` (LMBCS; empty: every person of the directory).
// Opens the configuration database, builds its own signature cache and
// LDAP connections, and closes them at the end.
UserViewBuildResult BuildUserView(const std::string& name);

// Deletes every document of the view "UserCheckLog" of `db`; how many.
int BuildUser_CleanUserView(notes::DBHANDLE db);

}  // namespace zodo::userview
