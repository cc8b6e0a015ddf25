// Finding documents of the configuration database through its views: a
// whole view in view order, or the entries of one key. Each caller logs
// its own texts, so the step that failed is handed back.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/guards.h"
#include "platform/status.h"

namespace zodo {

struct ConfigViewRead {
    enum Step { kNone, kFindView, kOpenCollection, kFindKey, kReadEntries };
    Step failed = kNone;
    notes::STATUS status = notes::NOERROR;
    std::vector<notes::NOTEID> note_ids;  // in view order
};

// Finds view `view` of the open database `db` (class view, pattern
// "-G40n^") and opens its collection into `collection`.
ConfigViewRead OpenConfigView(notes::DBHANDLE db, const char* view,
                              notes::CollectionGuard& collection);

// Every document of view `view`, in view order.
ConfigViewRead ReadWholeView(notes::DBHANDLE db, const char* view);

// The documents whose key (the first sorted column) equals `key` (LMBCS,
// find flags 2: case-insensitive), in view order. A key that is not found
// fails with kFindKey and ERR_NOT_FOUND (1028).
ConfigViewRead ReadByKey(notes::DBHANDLE db, const char* view, const char* key);

// Reads the note ids of every entry of `collection` in view order, as many
// reads as the platform needs. False (with the ids read so far) when a read
// fails; `*status` receives its status.
bool ReadAllNoteIDs(notes::HCOLLECTION collection, std::vector<notes::NOTEID>& ids,
                    notes::STATUS* status);

// The views of the configuration database the engine finds its documents
// through (configurations, sub-signatures, link groups, modifiers,
// metadata, rules, commands, LDAP and server documents). A database that
// lacks one selects, adds or rewrites nothing of that kind. Static storage.
std::span<const char* const> EngineViews();

// The names of `views` that database `db` has no view of, in that order.
std::vector<std::string> MissingViews(notes::DBHANDLE db, std::span<const char* const> views);

}  // namespace zodo
