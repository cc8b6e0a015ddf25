// One user's document of the user view: what is computed for it and how
// it is loaded into a message's look-up cache.
//
// A value is kept for a user only when it is the user's own: its
// expansion read nothing of the mail (fields, recipients, rules, formulas
// that read the note, the clock or notes.ini), nor the user's groups, nor
// pictures (template/expansion_dependence.h); no tag of it failed (a
// database that could not be reached while the view was built must not
// stand in the user's signatures until the next build); and it comes out
// the same in every place a tag can stand: the plain-text expansion is the
// value itself and the HTML expansion is the value HTML-escaped, since a
// value from the view takes the tag's place as data in both. Every other
// command keeps running at mail time, as without the view.
#pragma once

#include <unicode/unistr.h>

#include <string>

#include "base/cached_lookups.h"
#include "platform/types.h"
#include "userview/command_list.h"
#include "userview/user_view_items.h"

namespace zodo {
class LDAPLookup;
class SignatureCache;
}  // namespace zodo

namespace zodo::userview {

// What one build run shares between its users. Nothing is owned.
struct UserViewRun {
    notes::DBHANDLE db;                // the open configuration database
    SignatureCache& cache;             // for the configuration search
    LDAPLookup& ldap;                  // the run's LDAP connections
    const CommandList& commands;       // the commands users keep
    std::string commands_digest;       // CommandsDigest(db) before the run
    bool restrict_user_cache = false;  // RestrictUserCache of the server configuration
};

// Fills user document `doc` for `user` (its name as the directory gives
// it, `person` its directory document as read before the values are
// computed): form and name, the configuration that applies, the value of
// each kept command, the stamps. True when the document changed and must
// be saved (TimeStamp is then set). With RestrictUserCache and no
// configuration nothing is computed and the answer is false.
bool BuildUser_AddUser(const UserViewRun& run, const icu::UnicodeString& user,
                       const PersonStamp& person, notes::NOTEHANDLE doc);

// Computes the kept commands' values into `doc`: sets "lookup_NAME" where
// it differs, deletes it where the value may not be kept, deletes the
// items of commands no longer kept. True when an item changed.
bool BuildUser_CacheLookups(const UserViewRun& run, notes::NOTEHANDLE doc);

// Deletes every item of `doc`.
void BuildUser_DeleteAllFields(notes::NOTEHANDLE doc);

// Adds each "lookup_NAME" item of `doc` to `cache` as the value of the tag
// "(!NAME!)". Returns how many were added (a full cache refuses the rest).
int FindAllLookupFields(notes::NOTEHANDLE doc, CachedLookups& cache);

}  // namespace zodo::userview
