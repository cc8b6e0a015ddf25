/*
 * Loads three arrays from the configuration database at construction: link groups first, then
 * sub-signatures, then e-mail modifiers, each through ReadView, which opens the database and reads
 * one view's note ids whole. Each loader sizes its array to the view, marks it loaded, and then
 * fills one element per note in view order, leaving a default element where a note will not open.
 * Look-ups by index return a shared empty object when the array is not loaded or the index is out
 * of range. Look-ups by name scan linearly and take the first match. Every passing store failure
 * met while loading sets incomplete_, which the owner reads through Incomplete().
 */
#include "config/signature_cache.h"

#include <new>
#include <string>
#include <vector>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "platform/guards.h"
#include "platform/time.h"
#include "settings/metadata.h"

namespace zodo {
namespace {

// A configuration database without its views (a design lost to a
// replacing import, say) finds no configuration and signs nothing, which
// the mail itself never shows: every load of the cache says so, once.
void ReportMissingViews() {
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) != notes::NOERROR) {
        return;  // the loaders log the database they cannot open
    }
    // MissingViews checks the engine's view list against this database; an empty result means
    // every view is present and nothing is logged.
    const std::vector<std::string> missing = MissingViews(db.get(), EngineViews());
    if (missing.empty()) {
        return;
    }
    // Joins the names with a comma and a space: missing views X and Y give "X, Y", and a single
    // missing view gives just its name.
    std::string names;
    for (const std::string& view : missing) {
        names += (names.empty() ? "" : ", ") + view;
    }
    // Logged at level 1, once per construction, after all three loaders have run.
    LogLine(1,
            "SignatureCache: the configuration database %s has no view %s: mail that needs "
            "them goes out unsigned (import its design again: zodo db import "
            "examples/design/zodo.json)",
            0, 0, ZodoDatabasePath().c_str(), names.c_str());
}

}  // namespace

// The empty modifier is built before anything loads, so GetEmailModifer always has an object to
// return by reference, even when no modifier array exists.
SignatureCache::SignatureCache() : empty_modifier_(std::make_unique<EmailModifier>()) {
    LogLine(0, "SignatureCache::SignatureCache-Start", 0, 0);
    LogLine(0, "SignatureCache::SignatureCache-Initialised sizes", 0, 0);
    LogLine(0, "SignatureCache::SignatureCache-Initialised pointers", 0, 0);
    LogLine(0, "SignatureCache::SignatureCache-Finished LOAD_GetAllGroups", 0, 0);
    // Link groups must load before sub-signatures: LOAD_GetAllSubSignatures resolves each
    // link-group name to an index through GetLinkedDocumentCacheNumber, which answers -1 while
    // links_ is not loaded.
    LOAD_GetLinkGroups();
    LogLine(0, "SignatureCache::SignatureCache-Finished LOAD_GetLinkGroups", 0, 0);
    LOAD_GetAllSubSignatures();
    LogLine(0, "SignatureCache::SignatureCache-Finished LOAD_GetAllSubSignatures", 0, 0);
    LOAD_GetEmailModifiers();
    LogLine(0, "SignatureCache::SignatureCache-Finished LOAD_GetAllEmailModifiers", 0, 0);
    // Runs last, so its warning follows whatever the loaders logged about the views they could not
    // read.
    ReportMissingViews();
    LogLine(0, "SignatureCache::SignatureCache-End", 0, 0);
}

SignatureCache::~SignatureCache() {
    LogLine(0, "SignatureCache::~SignatureCache-Start", 0, 0);
    LogLine(0, "SignatureCache::~SignatureCache-Removing pAllSubSignatures", 0, 0);
    // Clearing each array explicitly places its release between its two log lines; otherwise the
    // members would be destroyed after the destructor body.
    subs_.clear();
    LogLine(0, "SignatureCache::~SignatureCache-pAllSubSignatures-deleted", 0, 0);
    LogLine(0, "SignatureCache::~SignatureCache-Removing pLinkGroups", 0, 0);
    links_.clear();
    LogLine(0, "SignatureCache::~SignatureCache-pLinkGroups-deleted", 0, 0);
    LogLine(0, "SignatureCache::~SignatureCache-Removing pEmailModifiers", 0, 0);
    modifiers_.clear();
    LogLine(0, "SignatureCache::~SignatureCache-pEmailModifiers-deleted", 0, 0);
    LogLine(0, "SignatureCache::~SignatureCache-End", 0, 0);
}

const ReplyMarkerLists& SignatureCache::GetReplyMarkerLists(notes::DBHANDLE config_db) const {
    // call_once makes the first caller read the lists while concurrent callers wait. Later callers
    // get the stored lists whatever handle they pass, because only the first caller's config_db is
    // ever used.
    std::call_once(reply_markers_read_, [&] {
        // The metadata reader is handed a callback that captures config_db by value, so each key
        // is read from that database through GETMETADATA.
        reply_markers_ = ReadReplyMarkerLists(
            [config_db](const char* key) { return GETMETADATA(config_db, key); });
    });
    return reply_markers_;
}

void SignatureCache::SetCacheNumber(std::int32_t number) {
    LogLine(0, "SignatureCache::SetCacheNumner %d", 0, 0, number);
    // Stored only; within this class nothing reads the number except GetCacheNumber.
    cache_number_ = number;
}

std::int32_t SignatureCache::GetCacheNumber() const {
    LogLine(0, "SignatureCache::GetCacheNumner %d", 0, 0, cache_number_);
    return cache_number_;
}

namespace {

// A failure of the store itself (busy, locked, an I/O error, a full disk),
// which passes, unlike a database or view that is not there.
bool Transient(notes::STATUS status) {
    // Both sides go through ERR, so only the error code is compared. Any other code, such as a
    // missing view, counts as lasting and does not mark the cache incomplete.
    return notes::ERR(status) == notes::ERR(notes::ERR_DB_IO) ||
           notes::ERR(status) == notes::ERR(notes::ERR_NO_MEMORY);
}

// Opens the database and reads the view whole; logs the loader's texts.
// `*incomplete` is set when a passing failure of the store kept something
// from being read.
bool ReadView(const char* view, const char* prefix, notes::DatabaseGuard& db,
              std::vector<notes::NOTEID>& ids, bool* incomplete) {
    // The caller supplies the guard, and the handle stays open in db after return, so the caller
    // can open the notes listed in ids.
    notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        LogLine(1, "%s-LookupDB Opened FAILED.", 0, status, prefix);
        *incomplete |= Transient(status);
        return false;
    }
    ConfigViewRead read = ReadWholeView(db.get(), view);
    *incomplete |= read.failed != ConfigViewRead::kNone && Transient(read.status);
    // Failing to find the view or to open its collection returns false, so the loader leaves its
    // array unloaded. A failure part-way through the entries still returns true.
    switch (read.failed) {
        case ConfigViewRead::kFindView:
            LogLine(1, "%s-Lookup View Opened FAILED.", 0, read.status, prefix);
            return false;
        case ConfigViewRead::kOpenCollection:
            LogLine(1, "%s-Lookup View Collection Opened FAILED.", 0, read.status, prefix);
            return false;
        case ConfigViewRead::kReadEntries:
            // Only the sub-signature loader writes an extra level-1 line for a partial read; the
            // other loaders load what was read without it.
            if (std::string(prefix) == "GetAllLinkDocument") {
                LogLine(1, "SignatureCache::LOAD_GetAllSubSignatures NIFReadEntries Failed", 0,
                        read.status);
            }
            break;  // what was read is loaded
        default:
            break;
    }
    // In the partial case these are the entries read before the failure.
    ids = std::move(read.note_ids);
    return true;
}

}  // namespace

void SignatureCache::LOAD_GetLinkGroups() {
    notes::DatabaseGuard db;
    std::vector<notes::NOTEID> ids;
    // On false the array stays empty and links_loaded_ stays false, so GetLinkGroups answers the
    // empty group and GetLinkedDocumentCacheNumber answers -1.
    if (!ReadView("LinkGroups", "GetLinkGroups", db, ids, &incomplete_)) {
        return;
    }
    try {
        // Sized to the view before any note is opened, so index i matches the i-th view entry even
        // when some notes fail to open.
        links_.resize(ids.size());
    } catch (const std::bad_alloc&) {
        LogLine(1, "SignatureCache::LOAD_GetLinkGroups:Failed to allocate memory for CachedGroups",
                0, 0);
        // On allocation failure the array is emptied and left unloaded, the same state as an
        // unreadable view.
        links_.clear();
        return;
    }
    // Set before the notes are read: a note that fails to open leaves a default group with an
    // empty name and no members, which still counts toward the size.
    links_loaded_ = true;
    LogLine(0, "SignatureCache::LOAD_GetLinkGroupscreated cache size %d", 0, 0,
            static_cast<int>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        notes::NoteGuard note;
        const notes::STATUS status = notes::NSFNoteOpen(db.get(), ids[i], 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "GetLinkGroups-OPENNOTE FAILED.", 0, status);
            incomplete_ |= Transient(status);
            continue;
        }
        LinkGroup& group = links_[i];
        group.name = ReadTextField(note.get(), "LinkGroupName", kNameBuffer);
        // Members are upper-cased here so IsInLinkGroup can match them against text the caller has
        // upper-cased.
        for (icu::UnicodeString& member : ReadItemTextList(note.get(), "LinkGroupMembers")) {
            member.toUpper();
            group.members.push_back(std::move(member));
        }
        // Mirrors members.size(), narrowed to 16 bits.
        group.member_count = static_cast<std::uint16_t>(group.members.size());
        LogLine(0, "SignatureCache::LOAD_GetLinkGroupscreated added link %s", 0, 0,
                group.name.getNativeString());
    }
}

void SignatureCache::LOAD_GetAllSubSignatures() {
    notes::DatabaseGuard db;
    std::vector<notes::NOTEID> ids;
    if (!ReadView("SubSignature", "GetAllLinkDocument", db, ids, &incomplete_)) {
        return;
    }
    try {
        // Sized like links_, so a sub-signature's index is its view position, and the indexes from
        // GetNoteIDFromSubSignatureName agree with GetSubSignature.
        subs_.resize(ids.size());
    } catch (const std::bad_alloc&) {
        LogLine(1,
                "SignatureCache::LOAD_GetAllSubSignatures:Failed to allocate memory for "
                "SubSignature",
                0, 0);
        subs_.clear();
        return;
    }
    subs_loaded_ = true;
    LogLine(0, "SignatureCache::LOAD_GetAllSubSignatures cache size %d", 0, 0,
            static_cast<int>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        notes::NoteGuard note;
        const notes::STATUS status = notes::NSFNoteOpen(db.get(), ids[i], 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "GetAllLinkDocument-OPENNOTE FAILED.", 0, status);
            incomplete_ |= Transient(status);
            continue;
        }
        SubSignature& sub = subs_[i];
        sub.name = ReadTextField(note.get(), "SubSigName", kNameBuffer);
        LogLine(0, "SignatureCache::LOAD_GetAllSubSignatures added to cache %s", 0, 0,
                sub.name.getNativeString());
        sub.note_id = ids[i];
        // The type is read as a number and narrowed to 16 bits. The switch below reads only the
        // extra field that this type uses and leaves the others empty.
        sub.type = static_cast<std::uint16_t>(ReadNumberTextField(note.get(), "SubSigType"));
        sub.link_group_name = ReadTextField(note.get(), "SubSigLinkGroup", kNameBuffer);
        switch (sub.type) {
            case 4:
            case 5:
            case 9:
            case 10:
                // Resolved once at load. An unknown name, or link groups that did not load, gives
                // -1; a later look-up casts that to an out-of-range index and gets the empty
                // group.
                sub.link_group_index = GetLinkedDocumentCacheNumber(sub.link_group_name);
                break;
            case 6:
                ReadItemText(note.get(), "SubSigFormula", sub.formula);
                break;
            case 7:
            case 8:
            case 11:
            case 12:
                sub.address_book_group =
                    ReadTextField(note.get(), "SubSigAddressBookGroup", kNameBuffer);
                break;
            case 13:
                ReadItemText(note.get(), "SubSigRuleSelection", sub.rule_selection);
                break;
            // Types 1 to 3, and any other value, read no extra field.
            default:
                break;
        }
    }
}

void SignatureCache::LOAD_GetEmailModifiers() {
    notes::DatabaseGuard db;
    std::vector<notes::NOTEID> ids;
    if (!ReadView("MailModiferLookup", "LOAD_GetEmailModifiers", db, ids, &incomplete_)) {
        return;
    }
    try {
        modifiers_.resize(ids.size());
        // Every slot gets its own empty modifier before loading, so a slot whose note fails to
        // open still points at a valid object.
        for (auto& modifier : modifiers_) {
            modifier = std::make_unique<EmailModifier>();
        }
    } catch (const std::bad_alloc&) {
        LogLine(1,
                "SignatureCache::LOAD_GetEmailModifiers:Failed to allocate memory for "
                "EmailModifiers",
                0, 0);
        // Clearing also frees the modifiers already made before the allocation failed, and the
        // array stays unloaded.
        modifiers_.clear();
        return;
    }
    modifiers_loaded_ = true;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        notes::NoteGuard note;
        const notes::STATUS status = notes::NSFNoteOpen(db.get(), ids[i], 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "LOAD_GetEmailModifiers-OPENNOTE FAILED.", 0, status);
            incomplete_ |= Transient(status);
            continue;
        }
        DSUnicodeString name(ReadTextField(note.get(), "MailModifierName", kNameBuffer));
        LogLine(0, "SignatureCache::LOAD_GetEmailModifiers added Modifier %s", 0, 0,
                name.getNativeString());
        modifiers_[i]->SetModifierName(name);
        LogLine(0, "SignatureCache::LOAD_GetEmailModifiers set namee", 0, 0);
        // Each modifier reads its own rules from the note through ExtractItems, which is also
        // given the database handle.
        modifiers_[i]->ExtractItems(db.get(), note.get());
        LogLine(0, "SignatureCache::LOAD_GetEmailModifiers Finished extract items", 0, 0);
    }
}

const SubSignature& SignatureCache::GetSubSignature(std::uint32_t index) const {
    // An unloaded array is logged at level 0 and an out-of-range index at level 1. Both return the
    // member empty_sub_ (type 0, empty name), which callers read like any other element.
    if (!subs_loaded_) {
        LogLine(0, "SignatureCache::GetSubSignature-Attempt to get uninitialised object", 0, 0);
        return empty_sub_;
    }
    if (index >= subs_.size()) {
        LogLine(1, "SignatureCache::GetSubSignature-Attempt to get object out of range", 0, 0);
        return empty_sub_;
    }
    return subs_[index];
}

const LinkGroup& SignatureCache::GetLinkGroups(std::uint32_t index) const {
    if (!links_loaded_) {
        LogLine(0, "SignatureCache::GetLinkGroups-Attempt to get uninitialised object", 0, 0);
        return empty_link_;
    }
    if (index >= links_.size()) {
        LogLine(1, "SignatureCache::GetLinkGroups-Attempt to get object out of range", 0, 0);
        return empty_link_;
    }
    return links_[index];
}

EmailModifier& SignatureCache::GetEmailModifer(std::uint32_t index) const {
    if (!modifiers_loaded_) {
        LogLine(0, "SignatureCache::GetEmailModifier-Attempt to get uninitialised object", 0, 0);
        return *empty_modifier_;
    }
    if (index >= modifiers_.size()) {
        LogLine(1, "SignatureCache::GetEmailModifer-Attempt to get object out of range", 0, 0);
        return *empty_modifier_;
    }
    return *modifiers_[index];
}

std::int32_t SignatureCache::GetNoteIDFromSubSignatureName(const icu::UnicodeString& name,
                                                           notes::NOTEID* note_id) const {
    LogLine(0, "SignatureCache::GetNoteIDFromSubSignatureName-Start", 0, 0);
    // Cleared first, so every path that returns -1 (not loaded or not found) leaves the output at
    // 0.
    if (note_id != nullptr) {
        *note_id = 0;
    }
    if (!subs_loaded_) {
        LogLine(1,
                "SignatureCache::GetNoteIDFromSubSignatureNameAttempt to access NULL "
                "pAllSubSignatures",
                0, 0);
        return -1;
    }
    LogLine(0, "GetNoteIDFromSubSignatureName::SigSizer %d", 0, 0, static_cast<int>(subs_.size()));
    // Linear scan in view order with an exact comparison, so among duplicate names the first
    // element wins.
    for (std::size_t i = 0; i < subs_.size(); ++i) {
        LogLine(0, "GetNoteIDFromSubSignatureName::forloop %d", 0, 0, static_cast<int>(i));
        if (subs_[i].name == name) {
            LogLine(0, "SignatureCache::GetNoteIDFromSubSignatureName returned %d", 0, 0,
                    static_cast<int>(i));
            if (note_id != nullptr) {
                *note_id = subs_[i].note_id;
            }
            return static_cast<std::int32_t>(i);
        }
    }
    LogLine(0, "SignatureCache::GetNoteIDFromSubSignatureName returned null", 0, 0);
    return -1;
}

std::int32_t SignatureCache::GetLinkedDocumentCacheNumber(const icu::UnicodeString& name) const {
    if (!links_loaded_) {
        LogLine(0,
                "SignatureCache::GetLinkedDocumentCacheNumber Attempt to access NULL pLinkGroups",
                0, 0);
        return -1;
    }
    // The same first-match linear scan; also called at load time by LOAD_GetAllSubSignatures.
    for (std::size_t i = 0; i < links_.size(); ++i) {
        if (links_[i].name == name) {
            LogLine(0, "SignatureCache::GetLinkedDocumentCacheNumer returned %d", 0, 0,
                    static_cast<int>(i));
            return static_cast<std::int32_t>(i);
        }
    }
    LogLine(0, "SignatureCache::GetLinkedDocumentCacheNumer returned null", 0, 0);
    return -1;
}

EmailModifier* SignatureCache::GetEmailModifierByName(const icu::UnicodeString& name) const {
    // Does not test modifiers_loaded_: an unloaded array is empty, so the loop finds nothing and
    // returns null.
    for (const auto& modifier : modifiers_) {
        if (modifier->GetModifierName() == name) {
            return modifier.get();
        }
    }
    return nullptr;
}

bool SignatureCache::IsInLinkGroup(const LinkGroup& group, const icu::UnicodeString& upper_text) {
    for (const icu::UnicodeString& member : group.members) {
        if (!member.isEmpty() && upper_text.indexOf(member) >= 0) {
            return true;
        }
    }
    return false;
}

void SignatureCache::DumpCaches(const char* process_name) {
    // Logs from a snapshot of each membership cache rather than from the cache itself.
    const auto groups = groups_.Snapshot();
    LogLine(1, "---Cache Dump(Group) for process '%s' - Entries %d---", 0, 0, process_name,
            static_cast<int>(groups.size()));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The expiry of each entry is converted into this zero-filled 81-byte buffer for the log
        // line.
        char until[81] = {};
        notes::ConvertTIMEDATEToText(&groups[i].valid_until, until, sizeof until, nullptr);
        DSUnicodeString name;
        // Group names are held in LMBCS and converted to the native code page for the log line.
        name.setLMBCSString(groups[i].name.c_str());
        LogLine(1, "%d - '%s' - '%s' - Valid Until '%s'--", 0, 0, static_cast<int>(i),
                name.getNativeString(),
                groups[i].is_group ? "is a valid group" : "is NOT a valid group", until);
    }
    LogLine(1, "---END Cache Dump(Group) for process '%s'---", 0, 0, process_name);
    const auto users = users_.Snapshot();
    LogLine(1, "---Cache Dump(Config) for process '%s' - Entries %d---", 0, 0, process_name,
            static_cast<int>(users.size()));
    for (std::size_t i = 0; i < users.size(); ++i) {
        char until[81] = {};
        notes::ConvertTIMEDATEToText(&users[i].valid_until, until, sizeof until, nullptr);
        LogLine(
            1, "%d - '%s' - '%s' - Valid Until '%s'--", 0, 0, static_cast<int>(i),
            ToNative(users[i].user).c_str(),
            users[i].config.isEmpty() ? "<No Config applied>" : ToNative(users[i].config).c_str(),
            until);
    }
    LogLine(1, "---END Cache Dump(Config) for process '%s'---", 0, 0, process_name);
}

const EmailModifier* GetModifierName(notes::NOTEHANDLE config_note, const SignatureCache* cache) {
    // An empty ModifierName means the configuration names no modifier, a normal case logged at
    // level 0. A name not found is logged at level 1, with the name alone on a second line.
    const icu::UnicodeString name = ReadTextField(config_note, "ModifierName", kNameBuffer);
    if (name.isEmpty()) {
        LogLine(0, "GetModifierName-no EmailModidifier associated with this configuration document",
                0, 0);
        return nullptr;
    }
    const EmailModifier* modifier =
        cache != nullptr ? cache->GetEmailModifierByName(name) : nullptr;
    if (modifier == nullptr) {
        LogLine(1, "GetModifierName-The modifier below was not found", 0, 0);
        LogLine(1, "%s", 0, 0, ToNative(name).c_str());
    }
    return modifier;
}

}  // namespace zodo
