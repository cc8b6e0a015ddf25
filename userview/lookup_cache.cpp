/*
 * Decides at mail time whether the sender's stored user document may answer tags, and if so loads
 * its values into the lookup cache. PopulateLookupCache finds the document by the sender's name in
 * the user view. It then checks three stamps in turn: the commands digest against the current one,
 * the person stamp against the directory, and each recorded database's modification time. Any
 * mismatch gives kStale, and the look-ups then run as they would without the view. Two
 * process-wide memos, each under its own mutex, carry state across calls: one keeps the digest
 * until the signature cache's generation or build time changes, and the other keeps each
 * database's modification time for up to a second.
 */
#include "userview/lookup_cache.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/config_views.h"
#include "base/log.h"
#include "base/note_text.h"
#include "config/cache_lifetime.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "userview/command_list.h"
#include "userview/user_document.h"
#include "userview/user_view_items.h"

namespace zodo::userview {

namespace {

// Holds the last computed commands digest together with the signature cache generation and build
// time it was computed under; valid stays false until the first computation.
struct DigestMemo {
    std::mutex mutex;
    bool valid = false;
    notes::WORD generation = 0;
    notes::TIMEDATE built;
    std::string digest;
};

// A function-local static, so it is constructed on first use and only once, even with concurrent
// callers.
DigestMemo& Memo() {
    static DigestMemo memo;
    return memo;
}

// A server that never built the view has no view for it either: say so
// once at level 1, then only at level 0.
std::once_flag missing_view_reported;

// call_once runs the lambda for the first caller only. The first view failure in the process
// therefore logs at level 1, and every later one logs at level 0, whichever of the two messages it
// carries.
void ReportViewFailure(const char* text, notes::STATUS status) {
    bool first = false;
    std::call_once(missing_view_reported, [&first] { first = true; });
    LogLine(first ? 1 : 0, text, 0, status);
}

// A stamp item (short text).
std::string ReadStamp(notes::NOTEHANDLE note, const char* item) {
    // Zero-filled, so the result is a terminated string of at most 63 characters, which is enough
    // for the 16-digit commands digest.
    char text[64] = {};
    notes::NSFItemGetText(note, item, text, sizeof text);
    return text;
}

// The person counts as current only when the stored stamp parses, the directory opens, and the
// stamp read now under the stored id equals the stored one; any failing step counts as not
// current.
bool PersonIsCurrent(notes::NOTEHANDLE doc) {
    PersonStamp stored;
    if (!ParsePersonStamp(ReadStamp(doc, kItemPersonStamp), &stored)) {
        return false;
    }
    notes::DatabaseGuard directory;
    if (notes::NSFDbOpen(kDirectoryPath, directory.out()) != notes::NOERROR) {
        return false;
    }
    PersonStamp now;
    return ReadPersonStamp(directory.get(), stored.id, &now) && now == stored;
}

// A database's modification time is asked of the store (a scan of its
// notes) at most once a second per process and database: a value looked up
// in a database that changed is served from the document for at most that
// long after the change.
constexpr auto kDatabaseCheckInterval = std::chrono::seconds(1);

struct ModifiedMemo {
    std::mutex mutex;
    struct Seen {
        std::chrono::steady_clock::time_point looked_at;
        notes::TIMEDATE modified;
    };
    std::map<std::string, Seen, std::less<>> seen;
};

// An entry younger than the interval is answered from memory. Otherwise the store is asked without
// holding the lock, and only a successful read updates the memo; a failed read returns false and
// leaves the memo unchanged.
bool CurrentModified(const std::string& path, notes::TIMEDATE* modified) {
    static ModifiedMemo memo;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(memo.mutex);
        const auto found = memo.seen.find(path);
        // For example, a path looked at 0.4 s ago is answered from the memo, while one looked at
        // 1.1 s ago, as after the test's wait, is read again.
        if (found != memo.seen.end() && now - found->second.looked_at < kDatabaseCheckInterval) {
            *modified = found->second.modified;
            return true;
        }
    }
    if (!ReadDatabaseModified(path, modified)) {
        return false;
    }
    std::lock_guard lock(memo.mutex);
    // Stores the time taken before the read, so the next second is counted from when this check
    // began.
    memo.seen[path] = {now, *modified};
    return true;
}

// Every database the values looked up is as it was before they were read.
bool DatabasesAreCurrent(notes::NOTEHANDLE doc) {
    // Without the item the document is stale at once, before any text is parsed.
    if (!notes::NSFItemIsPresent(doc, kItemDatabasesStamp,
                                 static_cast<notes::WORD>(std::strlen(kItemDatabasesStamp)))) {
        return false;
    }
    icu::UnicodeString text;
    ReadItemText(doc, kItemDatabasesStamp, text);
    std::vector<DatabaseStamp> stamps;
    if (!ParseDatabaseStamps(ToLmbcs(text), &stamps)) {
        return false;
    }
    // Every listed database must match exactly, and one that is unreadable or changed makes the
    // whole document stale. In the test, the desk phone changing from "111" to "222" turns Ann's
    // document stale once the one-second memo has expired.
    for (const DatabaseStamp& stamp : stamps) {
        notes::TIMEDATE now;
        if (!CurrentModified(stamp.path, &now) || !(now == stamp.modified)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CurrentCommandsDigest(notes::DBHANDLE db) {
    const notes::WORD generation = CacheBuiltGeneration();
    const notes::TIMEDATE built = CacheBuiltTime();
    // Without a signature cache (a tool, a test) nothing says when the
    // commands last changed: compute afresh.
    if (generation == 0 && built == notes::TIMEDATE{}) {
        return CommandsDigest(db);
    }
    DigestMemo& memo = Memo();
    std::lock_guard lock(memo.mutex);
    // The digest is recomputed when either value differs from the memo; repeated calls under the
    // same generation and build time reuse the stored text.
    if (!memo.valid || memo.generation != generation || !(memo.built == built)) {
        memo.digest = CommandsDigest(db);
        memo.generation = generation;
        memo.built = built;
        memo.valid = true;
    }
    return memo.digest;
}

PopulateResult PopulateLookupCache(notes::DBHANDLE db, const std::string& sender,
                                   CachedLookups& cache) {
    // A missing view or collection gives kNoView. A key that is not found, or entries that cannot
    // be read, give kNoDocument.
    const ConfigViewRead read = ReadByKey(db, kUserViewName, sender.c_str());
    switch (read.failed) {
        case ConfigViewRead::kNone:
            break;
        case ConfigViewRead::kFindView:
            ReportViewFailure("PopulateLookupCache-Lookup View Opened FAILED", read.status);
            return PopulateResult::kNoView;
        case ConfigViewRead::kOpenCollection:
            ReportViewFailure("PopulateLookupCache-Lookup View Collection Opened FAILED.",
                              read.status);
            return PopulateResult::kNoView;
        case ConfigViewRead::kFindKey:
        case ConfigViewRead::kReadEntries:
            LogLine(0, "PopulateLookupCache-Failed to find user in cache:-%s", 0, 0,
                    sender.c_str());
            return PopulateResult::kNoDocument;
    }
    if (read.note_ids.empty()) {
        LogLine(0, "PopulateLookupCache-Failed to find user in cache:-%s", 0, 0, sender.c_str());
        return PopulateResult::kNoDocument;
    }
    LogLine(0, "PopulateLookupCache-Found user in cache:-%s", 0, 0, sender.c_str());
    notes::NoteGuard doc;
    // Only the first entry that matches the sender is used.
    const notes::STATUS status = notes::NSFNoteOpen(db, read.note_ids.front(), 0, doc.out());
    if (status != notes::NOERROR) {
        LogLine(1, "PopulateLookupCache-failed to open user document %s", 0, status,
                sender.c_str());
        return PopulateResult::kFailed;
    }
    // The || chain stops at the first failure, so the directory is opened only when the digest
    // matches, and the databases are checked only when the person is current.
    const std::string digest = CurrentCommandsDigest(db);
    if (digest.empty() || ReadStamp(doc.get(), kItemCommandsStamp) != digest ||
        !PersonIsCurrent(doc.get()) || !DatabasesAreCurrent(doc.get())) {
        LogLine(0, "PopulateLookupCache-user document out of date:-%s", 0, 0, sender.c_str());
        return PopulateResult::kStale;
    }
    // The cache is filled only on this path; on every other result this function leaves it
    // untouched, and the tags run their look-ups.
    FindAllLookupFields(doc.get(), cache);
    return PopulateResult::kLoaded;
}

}  // namespace zodo::userview
