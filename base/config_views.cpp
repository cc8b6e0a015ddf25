/*
 * Finds configuration views by name and collects note ids from them with NIFReadEntries.
 * OpenConfigView is the shared first step of ReadWholeView and ReadByKey, and it records which
 * step failed together with the platform status. ReadAllNoteIDs reads repeatedly until the
 * platform stops signalling more entries. MissingViews checks a list such as EngineViews for names
 * that have no view.
 */
#include "base/config_views.h"

#include <array>

#include "platform/nif.h"
#include "platform/osmem.h"

namespace zodo {

ConfigViewRead OpenConfigView(notes::DBHANDLE db, const char* view,
                              notes::CollectionGuard& collection) {
    ConfigViewRead result;
    notes::NOTEID view_id = 0;
    result.status = notes::NIFFindDesignNoteExt(db, view, notes::NOTE_CLASS_VIEW,
                                                notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    // A failed lookup stops here with kFindView, before any collection is opened.
    if (result.status != notes::NOERROR) {
        result.failed = ConfigViewRead::kFindView;
        return result;
    }
    result.status = notes::NIFOpenCollection(db, view_id, 0, collection.out());
    if (result.status != notes::NOERROR) {
        result.failed = ConfigViewRead::kOpenCollection;
    }
    return result;
}

ConfigViewRead ReadWholeView(notes::DBHANDLE db, const char* view) {
    notes::CollectionGuard collection;
    ConfigViewRead result = OpenConfigView(db, view, collection);
    if (result.failed != ConfigViewRead::kNone) {
        return result;
    }
    if (!ReadAllNoteIDs(collection.get(), result.note_ids, &result.status)) {
        result.failed = ConfigViewRead::kReadEntries;
    }
    return result;
}

ConfigViewRead ReadByKey(notes::DBHANDLE db, const char* view, const char* key) {
    notes::CollectionGuard collection;
    ConfigViewRead result = OpenConfigView(db, view, collection);
    if (result.failed != ConfigViewRead::kNone) {
        return result;
    }
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    // Leaves `position` at the first matching entry and sets `matches` to how many entries share
    // the key.
    result.status = notes::NIFFindByName(collection.get(), key, notes::FIND_CASE_INSENSITIVE,
                                         &position, &matches);
    if (result.status != notes::NOERROR) {
        result.failed = ConfigViewRead::kFindKey;
        return result;
    }
    // The first read starts at the found entry itself (NAVIGATE_CURRENT, skip count 0). Later
    // reads skip one entry past where the previous read left `position`, so no id is read twice.
    notes::WORD skip = notes::NAVIGATE_CURRENT;
    while (result.note_ids.size() < matches) {
        notes::MemoryGuard buffer;
        notes::DWORD length = 0, skipped = 0, returned = 0;
        notes::WORD signal = 0;
        // Asks only for the ids still missing, so entries past the key are never taken; with 5
        // matches and 3 read, it asks for 2.
        result.status = notes::NIFReadEntries(
            collection.get(), &position, skip, skip == notes::NAVIGATE_NEXT ? 1 : 0,
            notes::NAVIGATE_NEXT, matches - static_cast<notes::DWORD>(result.note_ids.size()),
            notes::READ_MASK_NOTEID, buffer.out(), &length, &skipped, &returned, &signal);
        if (result.status != notes::NOERROR) {
            result.failed = ConfigViewRead::kReadEntries;
            return result;
        }
        // No entries or no buffer ends the loop with the ids read so far, not as a failure.
        if (returned == 0 || !buffer) {
            break;
        }
        // The returned block holds NOTEID values end to end, since only READ_MASK_NOTEID was
        // requested.
        notes::LockedObject ids(buffer.get());
        if (ids.get() == nullptr) {
            result.failed = ConfigViewRead::kReadEntries;
            result.status = notes::ERR_INVALID_HANDLE;
            return result;
        }
        const auto* id = static_cast<const notes::NOTEID*>(ids.get());
        result.note_ids.insert(result.note_ids.end(), id, id + returned);
        if ((signal & notes::SIGNAL_MORE_TO_DO) == 0) {
            break;
        }
        skip = notes::NAVIGATE_NEXT;
    }
    return result;
}

bool ReadAllNoteIDs(notes::HCOLLECTION collection, std::vector<notes::NOTEID>& ids,
                    notes::STATUS* status) {
    notes::COLLECTIONPOSITION position;
    notes::WORD skip = notes::NAVIGATE_NEXT;
    notes::DWORD skip_count = 1;  // from "before the first" to the first entry
    for (;;) {
        notes::MemoryGuard buffer;
        notes::DWORD length = 0, skipped = 0, returned = 0;
        notes::WORD signal = 0;
        // 0xFFFFFFFF asks for as many entries as one read can return; the loop continues while
        // SIGNAL_MORE_TO_DO is set.
        const notes::STATUS st = notes::NIFReadEntries(
            collection, &position, skip, skip_count, notes::NAVIGATE_NEXT, 0xFFFFFFFF,
            notes::READ_MASK_NOTEID, buffer.out(), &length, &skipped, &returned, &signal);
        if (st != notes::NOERROR) {
            // `status` may be null; `ids` keeps whatever earlier reads added.
            if (status != nullptr) {
                *status = st;
            }
            return false;
        }
        if (returned == 0 || !buffer) {
            return true;
        }
        notes::LockedObject block(buffer.get());
        if (block.get() == nullptr) {
            if (status != nullptr) {
                *status = notes::ERR_INVALID_HANDLE;
            }
            return false;
        }
        const auto* id = static_cast<const notes::NOTEID*>(block.get());
        ids.insert(ids.end(), id, id + returned);
        if ((signal & notes::SIGNAL_MORE_TO_DO) == 0) {
            return true;
        }
        skip = notes::NAVIGATE_NEXT;
        skip_count = 1;
    }
}

std::span<const char* const> EngineViews() {
    // Thirteen names in static storage, so the returned span stays valid.
    static constexpr std::array<const char*, 13> kViews{
        "erizaVavLookup",
        "erizaVavLookupALL",
        "erizaVavLookupSORT",
        "erizaVavLookupLOCAL",
        "erizaVavLookupServer",
        "SubSignature",
        "LinkGroups",
        "MailModiferLookup",
        "Metadata",
        "Rules",
        "CommandLookup",
        "LDAPLookup",
        "ServerConfig",
    };
    return kViews;
}

std::vector<std::string> MissingViews(notes::DBHANDLE db, std::span<const char* const> views) {
    std::vector<std::string> missing;
    for (const char* view : views) {
        notes::NOTEID id = 0;
        // Any status other than NOERROR counts the view as missing, not only not-found.
        if (notes::NIFFindDesignNoteExt(db, view, notes::NOTE_CLASS_VIEW,
                                        notes::DFLAGPAT_VIEWS_AND_FOLDERS, &id) != notes::NOERROR) {
            missing.emplace_back(view);
        }
    }
    return missing;
}

}  // namespace zodo
