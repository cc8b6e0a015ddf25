/*
 * Builds the user view "UserCheckLog": for every entry of the directory's people view, or for one
 * name expanded through its groups, it finds or creates that user's document, fills it through
 * BuildUser_AddUser and saves it only when something changed. BuildUserView opens the
 * configuration database and collects the cacheable commands, returning early when there are none.
 * It then reads their digest and RestrictUserCache into one UserViewRun and opens the directory
 * for person stamps. A Walk carries the run, the directory handle, the result counters and the
 * groups already expanded, and ShouldStop latches a termination request so each loop can end
 * early.
 */
#include "userview/user_view_build.h"

#include <unicode/unistr.h>

#include <set>
#include <string_view>
#include <vector>

#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/name_lookup.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/server.h"
#include "platform/status.h"
#include "settings/server_config.h"
#include "settings/shared_state.h"
#include "template/ldap_lookup.h"
#include "userview/command_list.h"
#include "userview/user_document.h"

namespace zodo::userview {

namespace {

// Size of the buffer TextValue copies one item value of a name-lookup match into.
constexpr notes::WORD kNameSize = 1024;

// One run's walk over names: what every user shares, and the groups met.
struct Walk {
    UserViewRun& run;
    notes::DBHANDLE directory;  // names.nsf, for the person stamps (may be null)
    UserViewBuildResult& result;
    // Groups already expanded in this walk, recorded by ListName, or by the looked-up name when
    // ListName is empty, so each group's members are visited once.
    std::set<std::string> groups_seen;
};

// Name lookups return LMBCS text, while BuildUser_AddUser takes the user's name as Unicode.
icu::UnicodeString FromLmbcs(const char* text) {
    DSUnicodeString value;
    value.setLMBCSString(text);
    return value;
}

// Called before the user's document is built, so the stamp reflects the directory document as it
// stood before any value was computed.
PersonStamp StampOf(const Walk& walk, notes::NOTEID id) {
    PersonStamp stamp;
    if (walk.directory == notes::DBHANDLE::Null || !ReadPersonStamp(walk.directory, id, &stamp)) {
        stamp = PersonStamp{};  // never matches: the document is not used
    }
    return stamp;
}

// result.saved counts only successful updates; a failed update is logged and the walk carries on
// with the next user.
void SaveIfChanged(Walk& walk, bool changed, notes::NOTEHANDLE doc) {
    if (!changed) {
        return;
    }
    const notes::STATUS status = notes::NSFNoteUpdate(doc, 0);
    if (status != notes::NOERROR) {
        LogLine(1, "BuildUser_AddUser-Failed to save the user document", 0, status);
        return;
    }
    ++walk.result.saved;
}

// Finds the user's document; `*found` false (and true returned) when there
// is none yet. False when the view cannot be read.
bool FindUserDocument(Walk& walk, const std::string& key, notes::NOTEID* id, bool* found,
                      const char* view_failed, const char* collection_failed,
                      const char* read_failed) {
    // Each failure stage of the view read gets its own caller-supplied log message below.
    const ConfigViewRead read = ReadByKey(walk.run.db, kUserViewName, key.c_str());
    *found = false;
    switch (read.failed) {
        case ConfigViewRead::kNone:
            // A successful read that returned no note id is treated as a failure, not as a user
            // without a document.
            if (read.note_ids.empty()) {
                LogLine(1, read_failed, 0, 0);
                return false;
            }
            *id = read.note_ids.front();
            *found = true;
            return true;
        case ConfigViewRead::kFindKey:
            // Only a key the view does not hold means the user has no document yet: true with
            // `*found` still false, so the caller creates one.
            if (notes::ERR(read.status) == notes::ERR_NOT_FOUND) {
                return true;
            }
            LogLine(1, read_failed, 0, read.status);
            return false;
        case ConfigViewRead::kFindView:
            LogLine(1, view_failed, 0, read.status);
            return false;
        case ConfigViewRead::kOpenCollection:
            LogLine(1, collection_failed, 0, read.status);
            return false;
        case ConfigViewRead::kReadEntries:
            LogLine(1, read_failed, 0, read.status);
            return false;
    }
    // Reached only for a failure value not handled above.
    return false;
}

// The user's document, opened or new; false when neither could be had.
bool OpenOrCreate(Walk& walk, notes::NOTEID id, bool found, notes::NoteGuard& doc) {
    // An existing document is opened by its note id; otherwise a new, unsaved note is created in
    // the configuration database.
    const notes::STATUS status = found ? notes::NSFNoteOpen(walk.run.db, id, 0, doc.out())
                                       : notes::NSFNoteCreate(walk.run.db, doc.out());
    if (status != notes::NOERROR) {
        LogLine(1, "BuildUser_CheckAllNames:Failed null buffer", 0, status);
        return false;
    }
    return true;
}

// Used by the full walk: the existing items stay, and SetTextIfDifferent in BuildUser_AddUser
// leaves a document whose values did not move unchanged and unsaved.
void BuildUser_CheckAllNames(Walk& walk, const char* name, const PersonStamp& person) {
    notes::ReadSnapshot snapshot;  // the user's many reads: one set of file locks
    notes::NOTEID id = 0;
    bool found = false;
    if (!FindUserDocument(walk, name, &id, &found,
                          "BuildUser_LoopThroughNames:Failed to all UserCheckLog view",
                          "BuildUser_LoopThroughNames:Failed to all UserCheckLog collection",
                          "BuildUser_CheckAllNames:Failed NIFReadEntierr")) {
        return;
    }
    notes::NoteGuard doc;
    if (!OpenOrCreate(walk, id, found, doc)) {
        return;
    }
    SaveIfChanged(walk, BuildUser_AddUser(walk.run, FromLmbcs(name), person, doc.get()), doc.get());
}

// Used by the named walk. When BuildUser_AddUser returns false (RestrictUserCache with no
// configuration) the stripped note is not saved, so the stored document keeps its old items.
void BuildUser_RegenerateUser(Walk& walk, const char* name, const PersonStamp& person) {
    notes::ReadSnapshot snapshot;  // the user's many reads: one set of file locks
    notes::NOTEID id = 0;
    bool found = false;
    if (!FindUserDocument(walk, name, &id, &found,
                          "BuildUser_RegenerateUser:Failed to all UserCheckLog view",
                          "BuildUser_RegenerateUser:Failed to all UserCheckLog collection",
                          "BuildUser_RegenerateUser:Failed null buffer")) {
        return;
    }
    notes::NoteGuard doc;
    if (!OpenOrCreate(walk, id, found, doc)) {
        return;
    }
    // With every item gone, each SetTextIfDifferent in BuildUser_AddUser finds its item absent and
    // rewrites it, so a found document is saved even when its values are the same.
    if (found) {
        BuildUser_DeleteAllFields(doc.get());
    }
    SaveIfChanged(walk, BuildUser_AddUser(walk.run, FromLmbcs(name), person, doc.get()), doc.get());
}

// Once set, result.stopped stays true, so later calls report a stop without asking again.
bool ShouldStop(Walk& walk) {
    if (notes::AddInShouldTerminate()) {
        walk.result.stopped = true;
    }
    return walk.result.stopped;
}

// `item` indexes the item list passed to the lookup and `value` the entry within a multi-value
// item; on any failure the status is returned and the text is empty.
std::string TextValue(const void* match, notes::WORD item, notes::WORD value,
                      notes::STATUS* status) {
    char buffer[kNameSize] = {};
    *status = notes::NAMEGetTextItem2(match, item, value, buffer, sizeof buffer);
    return *status == notes::NOERROR ? std::string(buffer) : std::string();
}

// Resolves `name` in ($Users): a Person match regenerates that user's document, a Group match
// recurses into each member with depth plus one, and anything past kMaxGroupDepth is abandoned.
void PerformFunctionInMailFile(Walk& walk, const std::string& name, int depth) {
    if (depth > kMaxGroupDepth) {
        LogLine(1, "BuildUser_DoSelection possible recusion on '%s' exiting.", 0, 0, name.c_str());
        return;
    }
    // NUL-separated item list; the count 4 passed to NAMELookup2 matches it, and TextValue's item
    // indexes follow its order: 0 Form, 1 FullName, 2 ListName, 3 Members.
    static constexpr char kItems[] = "Form\0FullName\0ListName\0Members";
    notes::MemoryGuard lookup;
    notes::STATUS status = notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "($Users)", 1,
                                              name.c_str(), 4, kItems, lookup.out());
    if (status != notes::NOERROR) {
        LogLine(1, "PerformFunctionInMailFile-NAMELOOKUP2 Failed", 0, status);
        return;
    }
    notes::LockedObject data(lookup.get());
    if (!lookup || data.get() == nullptr) {
        LogLine(1, "PerformFunctionInMailFile-Invalid Handle", 0, 0);
        return;
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    if (record == nullptr || matches == 0) {
        LogLine(1, "BuildUser_DoSelection Lookup Failed on '%s' no documents found.", 0, 0,
                name.c_str());
        return;
    }
    // A stop request ends the walk between matches; the user being built is finished first.
    for (const void* match = notes::NAMELocateNextMatch2(data.get(), record, nullptr);
         match != nullptr && !walk.result.stopped;
         match = notes::NAMELocateNextMatch2(data.get(), record, match)) {
        const std::string form = TextValue(match, 0, 0, &status);
        if (form == "Group") {
            const std::string group = TextValue(match, 2, 0, &status);
            LogLine(1, "Processing Group:-%s", 0, 0, group.c_str());
            // A group met again (a cycle, or listed in two groups) is done.
            if (!walk.groups_seen.insert(group.empty() ? name : group).second) {
                LogLine(1, "Finished Processing Group:-%s", 0, 0, group.c_str());
                continue;
            }
            // Members are read by value index until NAMEGetTextItem2 fails, which ends the list; a
            // termination request is checked before each member.
            for (notes::WORD i = 0; !ShouldStop(walk); ++i) {
                const std::string member = TextValue(match, 3, i, &status);
                if (status != notes::NOERROR) {
                    break;
                }
                if (member.empty()) {
                    LogLine(1, "'%s' is an empty group", 0, 0, group.c_str());
                    continue;
                }
                PerformFunctionInMailFile(walk, member, depth + 1);
            }
            LogLine(1, "Finished Processing Group:-%s", 0, 0, group.c_str());
        } else if (form == "Person") {
            const std::string full_name = TextValue(match, 1, 0, &status);
            if (full_name.empty()) {
                continue;
            }
            // The person's note id in the directory gives the stamp read before the document is
            // built.
            BuildUser_RegenerateUser(walk, full_name.c_str(),
                                     StampOf(walk, notes::NAMEMatchNoteID(match)));
            // Counts people processed, whether or not their document was saved.
            ++walk.result.people;
            ShouldStop(walk);
        } else {
            LogLine(1, "Unsupported Type in group document %s.", 0, 0, name.c_str());
        }
    }
}

// Opens the view once only to check it can be read before any user is touched; each user then
// finds its document through its own key read, and progress is logged about every tenth of the
// names.
void BuildUser_LoopThroughNames(Walk& walk, const void* data, const void* record,
                                notes::DWORD count) {
    notes::CollectionGuard collection;
    const ConfigViewRead view = OpenConfigView(walk.run.db, kUserViewName, collection);
    if (view.failed == ConfigViewRead::kFindView) {
        LogLine(1, "BuildUser_LoopThroughNames:Failed to all UserCheckLog view", 0, view.status);
        return;
    }
    if (view.failed != ConfigViewRead::kNone) {
        LogLine(1, "BuildUser_LoopThroughNames:Failed to all UserCheckLog collection", 0,
                view.status);
        return;
    }
    const int total = static_cast<int>(count);
    LogLine(1, "Build User View: Processing %d ", 0, 0, total);
    // One plus a tenth of the total, so never zero; for example 25 names give a step of 3, logging
    // at 3, 6, …, 24 and then at 25.
    const int step = total / 10 + 1;
    int done = 0;
    for (const void* match = notes::NAMELocateNextMatch2(data, record, nullptr); match != nullptr;
         match = notes::NAMELocateNextMatch2(data, record, match)) {
        char name[256] = {};
        const notes::STATUS status = notes::NAMEGetTextItem2(match, 0, 0, name, sizeof name);
        if (status != notes::NOERROR) {
            LogLine(1, "BuildUser_LoopThroughNames:NAMEGetTextItem2 Failed %d", 0, status,
                    static_cast<int>(status));
        } else {
            BuildUser_CheckAllNames(walk, name, StampOf(walk, notes::NAMEMatchNoteID(match)));
            // Counts names processed; a name whose text could not be read is logged and not
            // counted.
            ++walk.result.people;
        }
        ++done;
        if (done % step == 0 || done == total) {
            // The share actually done, whatever the step came to.
            LogLine(1, "Build User View: Processed %d out of %d (%d%%)", 0, 0, done, total,
                    done * 100 / total);
        }
        // Checked after each name, so the current user's document is complete before the walk
        // stops.
        if (ShouldStop(walk)) {
            LogLine(1, "Build User View: QUIT DetectedProcessed %d out of %d", 0, 0, done, total);
            return;
        }
    }
    LogLine(1, "Build User View: Completed Processing of %d ", 0, 0, done);
}

// Asks for every entry of ($VIMPeople) with only FullName as its item, so item 0 of each match in
// BuildUser_LoopThroughNames is the full name.
void BuildUser_DoAll(Walk& walk) {
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_ALL | notes::NAME_LOOKUP_EXHAUSTIVE, 1,
                           "($VIMPeople)", 1, "", 1, "FullName", lookup.out());
    if (status != notes::NOERROR) {
        LogLine(1, "BuildUser_DoAll-NAMELOOKUP FAILED", 0, status);
        return;
    }
    if (!lookup) {
        LogLine(1, "BuildUser_DoAll-Invalid Handle", 0, 0);
        return;
    }
    notes::LockedObject data(lookup.get());
    if (data.get() == nullptr) {
        LogLine(1, "BuildUser_DoAll-failed to lock hLookup", 0, 0);
        return;
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    if (record == nullptr || matches == 0) {
        LogLine(1, "BuildUser_DoAll-This is odd there are No People?", 0, 0);
        return;
    }
    BuildUser_LoopThroughNames(walk, data.get(), record, matches);
}

// RestrictUserCache as the server document says now: a build runs seldom
// and must follow the document even where no server state is loaded (a
// command program) or a reload is still pending.
bool RestrictUserCache(notes::DBHANDLE db) {
    // Starts from LoadServerSettings(false), then overlays this server's configuration document,
    // or the "*" document when the server name cannot be read or has no document.
    ServerSettings settings = LoadServerSettings(false);
    char server[256] = {};
    if (notes::GetServerName(server, sizeof server) != notes::NOERROR ||
        !LoadServerConfiguration(db, server, &settings)) {
        LoadServerConfiguration(db, "*", &settings);
    }
    return settings.restrictUserCache;
}

}  // namespace

// An empty `name` means a full rebuild. result.ran is set only once the configuration database is
// open and there are commands to keep.
UserViewBuildResult BuildUserView(const std::string& name) {
    UserViewBuildResult result;
    LDAPLookup ldap;  // closes after the database and cache below
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) != notes::NOERROR) {
        LogLine(1, "BuildUserView- failed to open zodo database", 0, 0);
        return result;
    }
    SignatureCache cache;
    const CommandList commands = BuildCacheableCommandList(db.get());
    LogLine(1, "User Lookup Cache - Found %d commands", 0, 0, commands.found);
    LogLine(1, "User Lookup Cache - using %d commands", 0, 0,
            static_cast<int>(commands.commands.size()));
    if (commands.commands.empty()) {
        LogLine(1, "BuildUser_LoopThroughNames - there are no lookups to process", 0, 0);
        return result;
    }
    // The digest and RestrictUserCache are read once, before any user is built, so each document's
    // commands stamp is never newer than its values.
    UserViewRun run{
        db.get(), cache, ldap, commands, CommandsDigest(db.get()), RestrictUserCache(db.get())};
    notes::DatabaseGuard directory;
    // A directory that fails to open leaves the handle null; StampOf then yields stamps that never
    // match, so documents are built but not used at mail time.
    if (notes::NSFDbOpen(kDirectoryPath, directory.out()) != notes::NOERROR) {
        LogLine(1, "BuildUserView- failed to open the directory %s", 0, 0, kDirectoryPath);
    }
    result.ran = true;
    Walk walk{run, directory.get(), result, {}};
    if (!name.empty()) {
        LogLine(1, "User Lookup Cache - Performing  re-generation of User View Cache for %s", 0, 0,
                name.c_str());
        PerformFunctionInMailFile(walk, name, 0);
    } else {
        LogLine(1, "User Lookup Cache - Performing full re-generation of User View Cache", 0, 0);
        BuildUser_DoAll(walk);
    }
    return result;
}

// Deletes each note the whole-view read lists and returns how many deletions succeeded; failed
// deletions are skipped.
int BuildUser_CleanUserView(notes::DBHANDLE db) {
    const ConfigViewRead read = ReadWholeView(db, kUserViewName);
    int deleted = 0;
    for (notes::NOTEID id : read.note_ids) {
        if (notes::NSFNoteDelete(db, id, 0) == notes::NOERROR) {
            ++deleted;
        }
    }
    return deleted;
}

}  // namespace zodo::userview
