// Finding documents by key in a view of a database: the common path of
// "!dblookup", the user-defined commands and the configuration look-ups.
#pragma once

#include <functional>
#include <vector>

#include "platform/guards.h"
#include "platform/status.h"

namespace zodo {

// What went wrong, so that each caller logs its own texts.
enum class ViewLookupStep {
    kNone,
    kOpenDatabase,
    kFindView,
    kOpenCollection,
    kFindKey,
    kReadEntries
};

struct ViewLookupResult {
    ViewLookupStep failed = ViewLookupStep::kNone;
    notes::STATUS status = notes::NOERROR;
    std::vector<notes::NOTEID> note_ids;  // matching entries, in view order
};

// Opens `database` (LMBCS path; an already open handle is used when
// `open_db` is not Null), finds view `view` and every entry whose key
// equals `key` (case-insensitive). `db_out` keeps the database open for the
// caller to open the documents.
ViewLookupResult LookupByKey(const char* database, const char* view, const char* key,
                             notes::DatabaseGuard& db_out);

}  // namespace zodo
