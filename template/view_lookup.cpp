/*
 * Looks up every entry of a named view whose key matches `key` without regard to case, and
 * collects their note IDs in view order. It opens the database into the caller's guard, finds the
 * view's design note, opens its collection, finds the first match and the match count, then reads
 * IDs in batches. Each step that fails records which step it was and its status, then returns at
 * once with the IDs gathered so far.
 */
#include "template/view_lookup.h"

#include "platform/status.h"

namespace zodo {

ViewLookupResult LookupByKey(const char* database, const char* view, const char* key,
                             notes::DatabaseGuard& db) {
    ViewLookupResult result;
    // Returns a copy of `result` with the failing step and status filled in, so each early return
    // is one line.
    auto fail = [&result](ViewLookupStep step, notes::STATUS status) {
        result.failed = step;
        result.status = status;
        return result;
    };
    // The handle lands in the caller's guard, so the database stays open after return, also when a
    // later step fails.
    notes::STATUS status = notes::NSFDbOpen(database, db.out());
    if (status != notes::NOERROR) {
        return fail(ViewLookupStep::kOpenDatabase, status);
    }
    notes::NOTEID view_id = 0;
    status = notes::NIFFindDesignNoteExt(db.get(), view, notes::NOTE_CLASS_VIEW,
                                         notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (status != notes::NOERROR) {
        return fail(ViewLookupStep::kFindView, status);
    }
    notes::CollectionGuard collection;
    status = notes::NIFOpenCollection(db.get(), view_id, 0, collection.out());
    if (status != notes::NOERROR) {
        return fail(ViewLookupStep::kOpenCollection, status);
    }
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    // Leaves `position` on the first matching entry and `matches` as the number of entries with
    // that key.
    status = notes::NIFFindByName(collection.get(), key, notes::FIND_CASE_INSENSITIVE, &position,
                                  &matches);
    if (status != notes::NOERROR) {
        return fail(ViewLookupStep::kFindKey, status);
    }
    // Several reads when the matches do not fit one buffer.
    notes::WORD skip = notes::NAVIGATE_CURRENT;
    while (result.note_ids.size() < matches) {
        notes::MemoryGuard buffer;
        notes::DWORD length = 0, skipped = 0, returned = 0;
        notes::WORD signal = 0;
        // The first read takes the entry at `position` itself (skip count 0); later reads step one
        // entry past where the previous read left off. It asks only for the matches still missing:
        // with 5 matches and 3 read, it requests 2.
        status = notes::NIFReadEntries(
            collection.get(), &position, skip, skip == notes::NAVIGATE_NEXT ? 1 : 0,
            notes::NAVIGATE_NEXT, matches - static_cast<notes::DWORD>(result.note_ids.size()),
            notes::READ_MASK_NOTEID, buffer.out(), &length, &skipped, &returned, &signal);
        if (status != notes::NOERROR) {
            return fail(ViewLookupStep::kReadEntries, status);
        }
        // An empty read ends the loop without an error, so the result may hold fewer IDs than
        // `matches`.
        if (returned == 0 || !buffer) {
            break;
        }
        // With only READ_MASK_NOTEID requested, the locked buffer is a plain array of `returned`
        // note IDs.
        notes::LockedObject ids(buffer.get());
        if (ids.get() == nullptr) {
            return fail(ViewLookupStep::kReadEntries, notes::ERR_INVALID_HANDLE);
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

}  // namespace zodo
