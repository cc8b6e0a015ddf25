#include "userview/user_document.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/configuration_collection.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/output_format.h"
#include "config/configuration_search.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"
#include "template/parser.h"
#include "template/trace.h"

namespace zodo::userview {

namespace {

std::string ReadText(notes::NOTEHANDLE note, const char* item) {
    icu::UnicodeString text;
    ReadItemText(note, item, text);
    return ToLmbcs(text);
}

// Sets text item `item` to `value` (LMBCS) unless it holds exactly that;
// true when it changed.
bool SetTextIfDifferent(notes::NOTEHANDLE note, const char* item, const std::string& value) {
    if (notes::NSFItemIsPresent(note, item, static_cast<notes::WORD>(std::strlen(item))) &&
        ReadText(note, item) == value) {
        return false;
    }
    notes::NSFItemSetText(note, item, value.c_str(), static_cast<notes::WORD>(value.size()));
    return true;
}

bool DeleteIfPresent(notes::NOTEHANDLE note, const std::string& item) {
    return notes::NSFItemDelete(note, item.c_str(), static_cast<notes::WORD>(item.size())) ==
           notes::NOERROR;
}

// The configuration the search chooses for a mail from `user`, run on a
// scratch note of the configuration database that is never saved: the
// search writes its items into the mail it is given, and a configuration
// that allows one sub-signature rewrites a mail that would get several
// into a delivery report, neither of which belongs in the user document.
std::string SelectConfiguration(const UserViewRun& run, const icu::UnicodeString& user) {
    notes::NoteGuard scratch;
    if (notes::NSFNoteCreate(run.db, scratch.out()) != notes::NOERROR) {
        return "";
    }
    const std::string name = ToLmbcs(user);
    notes::NSFItemSetText(scratch.get(), "Form", "Memo", notes::MAXWORD);
    notes::NSFItemSetText(scratch.get(), "From", name.c_str(),
                          static_cast<notes::WORD>(name.size()));
    ConfigurationCollection collection;
    DSUnicodeString sender(user);
    collection.sender = &sender;
    collection.ldap = &run.ldap;
    collection.from_database = true;
    collection.view_mode = 1;
    GETCONFIGURATIONDOCUMENTS(SearchScope{run.db, scratch.get(), collection, run.cache, nullptr});
    RELEASECONFIGURATIONDOCUMENTS(collection);
    return ReadText(scratch.get(), "MAIL_SIG_CONFIGNAME");
}

struct Expansion {
    icu::UnicodeString value;
    bool keep = false;
    std::vector<std::string> databases;  // what it looked up (LMBCS paths)
};

// The value of `tag` for the user of `doc`, and whether it may be kept
// (see user_document.h).
Expansion ExpandForUser(const UserViewRun& run, notes::NOTEHANDLE doc,
                        const icu::UnicodeString& tag, const icu::UnicodeString& user) {
    Expansion out;
    int failures = 0;
    SetFailureObserver([&failures](const TagFailure&) { ++failures; });
    ExpansionDependence dependence;
    icu::UnicodeString value(tag);
    icu::UnicodeString html(tag);
    icu::UnicodeString plain(tag);
    // No result cache: a cached inner tag would hide what it read.
    const bool complete = FINDCOMMAND(nullptr, doc, value, kOutputValue, nullptr, &run.ldap);
    FINDCOMMAND(nullptr, doc, html, kOutputHtml, nullptr, &run.ldap);
    FINDCOMMAND(nullptr, doc, plain, kOutputPlainText, nullptr, &run.ldap);
    SetFailureObserver({});
    out.value = value;
    out.keep = complete && failures == 0 && dependence.SenderOnly() && plain == value &&
               html == EscapeHtml(value) && ToLmbcs(value).size() < notes::MAXWORD;
    out.databases = dependence.databases();
    // The user's own entry is stamped on its own (UserViewPerson); anyone
    // else's makes the value follow the whole directory.
    for (const icu::UnicodeString& key : dependence.directory_keys()) {
        if (key.caseCompare(user, U_FOLD_CASE_DEFAULT) != 0 &&
            std::find(out.databases.begin(), out.databases.end(), kDirectoryPath) ==
                out.databases.end()) {
            out.databases.emplace_back(kDirectoryPath);
        }
    }
    return out;
}

notes::STATUS CollectLookupName(notes::WORD, notes::WORD, const char* name, notes::WORD name_length,
                                const void*, notes::DWORD, void* context) {
    const std::string_view item(name, name_length);
    if (item.find(kLookupPrefix) != std::string_view::npos) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(item);
    }
    return notes::NOERROR;
}

std::vector<std::string> LookupItems(notes::NOTEHANDLE doc) {
    std::vector<std::string> names;
    notes::NSFItemScan(doc, CollectLookupName, &names);
    return names;
}

notes::STATUS CollectName(notes::WORD, notes::WORD, const char* name, notes::WORD name_length,
                          const void*, notes::DWORD, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(name, name_length);
    return notes::NOERROR;
}

}  // namespace

bool BuildUser_CacheLookups(const UserViewRun& run, notes::NOTEHANDLE doc) {
    bool changed = false;
    std::vector<std::string> kept;
    icu::UnicodeString user;
    ReadItemText(doc, kItemFrom, user);
    // Before anything is looked up: a database changed at or after this
    // moment may have changed under the look-ups.
    notes::TIMEDATE started;
    notes::OSCurrentTIMEDATE(&started);
    std::vector<DatabaseStamp> stamps;
    // The stamp of `path` as it stood before the look-ups; false when that
    // cannot be told (it cannot be opened, or it changed since `started`).
    const auto stamp_of = [&](const std::string& path) {
        for (const DatabaseStamp& stamp : stamps) {
            if (stamp.path == path) {
                return true;
            }
        }
        DatabaseStamp stamp{path, {}};
        if (!ReadDatabaseModified(path, &stamp.modified) ||
            notes::TimeDateCompare(&stamp.modified, &started) >= 0) {
            return false;
        }
        stamps.push_back(std::move(stamp));
        return true;
    };
    for (const CacheableCommand& command : run.commands.commands) {
        const std::string item = LookupItemName(command.name);
        kept.push_back(item);
        LogLine(0, "BuildUser_CacheLookups-processing command '%s'", 0, 0,
                ToNative(command.name).c_str());
        const icu::UnicodeString tag = icu::UnicodeString(u"(!") + command.name + u"!)";
        const Expansion expansion = ExpandForUser(run, doc, tag, user);
        if (expansion.keep &&
            std::all_of(expansion.databases.begin(), expansion.databases.end(), stamp_of)) {
            changed |= SetTextIfDifferent(doc, item.c_str(), ToLmbcs(expansion.value));
        } else {
            // A value that depends on the mail runs for each mail instead.
            changed |= DeleteIfPresent(doc, item);
        }
    }
    std::sort(stamps.begin(), stamps.end(),
              [](const DatabaseStamp& a, const DatabaseStamp& b) { return a.path < b.path; });
    changed |= SetTextIfDifferent(doc, kItemDatabasesStamp, FormatDatabaseStamps(stamps));
    // Commands that are no longer kept (excluded since, renamed, deleted)
    // must not answer from an old value.
    for (const std::string& item : LookupItems(doc)) {
        bool still_kept = false;
        for (const std::string& k : kept) {
            still_kept |= k == item;
        }
        if (!still_kept) {
            changed |= DeleteIfPresent(doc, item);
        }
    }
    return changed;
}

bool BuildUser_AddUser(const UserViewRun& run, const icu::UnicodeString& user,
                       const PersonStamp& person, notes::NOTEHANDLE doc) {
    const std::string old_config = ReadText(doc, kItemConfigName);
    notes::NSFItemDelete(doc, kItemConfigName,
                         static_cast<notes::WORD>(std::strlen(kItemConfigName)));
    bool changed = SetTextIfDifferent(doc, kItemForm, kUserForm);
    changed |= SetTextIfDifferent(doc, kItemFrom, ToLmbcs(user));
    const std::string config = SelectConfiguration(run, user);
    if (run.restrict_user_cache && config.empty()) {
        LogLine(0, "BuildUser_AddUser-Restrict set and 0 config", 0, 0);
        return false;
    }
    LogLine(0, "BuildUser_AddUser-Build cached lookups", 0, 0);
    // The stamps first, so that what is computed below can only be newer
    // than what they say.
    changed |= SetTextIfDifferent(doc, kItemCommandsStamp, run.commands_digest);
    changed |= SetTextIfDifferent(doc, kItemPersonStamp, FormatPersonStamp(person));
    changed |= BuildUser_CacheLookups(run, doc);
    notes::NSFItemSetText(doc, kItemConfigName, config.c_str(),
                          static_cast<notes::WORD>(config.size()));
    if (!config.empty()) {
        if (config != old_config) {
            LogLine(0, "BuildUser_AddUser-config changed", 0, 0);
            changed = true;
        }
    } else {
        LogLine(0, "BuildUser_AddUser-0 config docs", 0, 0);
        if (!old_config.empty()) {
            LogLine(0, "BuildUser_AddUser-change - setting to zero", 0, 0);
            changed = true;
        }
    }
    if (changed) {
        LogLine(0, "BuildUser_AddUser-Update", 0, 0);
        notes::TIMEDATE now;
        notes::OSCurrentTIMEDATE(&now);
        notes::NSFItemSetTime(doc, kItemTimeStamp, &now);
    }
    return changed;
}

void BuildUser_DeleteAllFields(notes::NOTEHANDLE doc) {
    std::vector<std::string> names;
    notes::NSFItemScan(doc, CollectName, &names);
    for (const std::string& name : names) {
        notes::NSFItemDelete(doc, name.c_str(), static_cast<notes::WORD>(name.size()));
    }
}

int FindAllLookupFields(notes::NOTEHANDLE doc, CachedLookups& cache) {
    int added = 0;
    for (const std::string& item : LookupItems(doc)) {
        const std::size_t at = item.find(kLookupPrefix);
        const std::string name = item.substr(at + kLookupPrefix.size());
        icu::UnicodeString value;
        ReadItemText(doc, item.c_str(), value);
        DSUnicodeString key;
        key.setLMBCSString(("(!" + name + "!)").c_str());
        if (cache.AddToCache(key, value)) {
            ++added;
        }
    }
    return added;
}

}  // namespace zodo::userview
