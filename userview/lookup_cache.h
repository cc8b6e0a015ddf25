// Mail time: the sender's pre-computed values into the message's look-up
// cache, so that the expansion finds those tags answered instead of
// running their look-ups.
//
// A document is used only when it is current: built with the user-defined
// commands and LDAP configurations the configuration database holds now
// (their digest, computed once per signature cache), and with the
// sender's directory document as it stands now (its note id and last
// write, one read of the directory's note table). Otherwise, and when the
// sender has no document, nothing is loaded and every tag runs as it would
// without the view: a stale document can cost time, never a wrong
// signature.
//
// Cost on the mail path: one key look-up in the view "UserCheckLog", one
// document read, one read of the directory's note table; the digest is
// computed by the first message after each signature cache build.
// Thread-safe: the digest is shared under a lock, all else is per call.
#pragma once

#include <string>

#include "base/cached_lookups.h"
#include "platform/types.h"

namespace zodo::userview {

enum class PopulateResult {
    kLoaded,      // the sender's values are in the cache
    kNoView,      // the database has no view "UserCheckLog" (or it cannot be read)
    kNoDocument,  // the sender has no document
    kStale,       // the document is not current (see above)
    kFailed,      // the document could not be opened
};

// Loads the values of `sender` (LMBCS, the name the configuration search
// worked with) from the open configuration database `db` into `cache`.
PopulateResult PopulateLookupCache(notes::DBHANDLE db, const std::string& sender,
                                   CachedLookups& cache);

// The digest of the commands in force for this process's signature cache
// (CommandsDigest, computed once per cache build).
std::string CurrentCommandsDigest(notes::DBHANDLE db);

}  // namespace zodo::userview
