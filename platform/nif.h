// Views and their collections.
//
// A view is a design note (NOTE_CLASS_VIEW) found by name. Its collection
// lists the documents the view selects, ordered by the first sorted column
// (the key; ties in note-id order); a view without a sorted column lists
// them in note-id order. Collections read a persistent index kept in the
// database and brought up to date in the same transaction as every note
// update or deletion, whichever process makes it; opening a collection and
// finding a key read only that index.
//
// Key comparison: texts compare by bytes after folding ASCII letters to
// lower case for sorting and for FIND_CASE_INSENSITIVE; without that flag
// a key matches only byte for byte. Characters beyond ASCII are not folded.
//
// An HCOLLECTION from NIFOpenCollection is closed with NIFCloseCollection
// (CollectionGuard in platform/guards.h).
#pragma once

#include <string>

#include "platform/types.h"

namespace notes {

// Design-flag pattern of ordinary views. Every view of this platform is
// visible, so the pattern is accepted and not otherwise tested.
constexpr const char* DFLAGPAT_VIEWS_AND_FOLDERS = "-G40n^";

// Finds the design note of `note_class` named `name` (case-insensitive;
// each "|"-separated alias of the design's title counts).
// ERR_NOT_FOUND (1028) when there is none.
STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD note_class,
                            const char* flags_pattern, NOTEID* note_id);

STATUS NIFOpenCollection(DBHANDLE db, NOTEID view_note_id, WORD open_flags,
                         HCOLLECTION* collection);
STATUS NIFCloseCollection(HCOLLECTION collection);
// Brings the collection up to date. Reads always see the committed index,
// so this only checks that the view still exists.
STATUS NIFUpdateCollection(HCOLLECTION collection);

// A place in a collection: before the first entry, or at one entry. Keep
// it between reads to continue where the last read stopped.
struct COLLECTIONPOSITION {
    bool at_start = true;  // before the first entry
    std::string sort_key;  // the entry's index key (opaque)
    NOTEID note_id = 0;    // the entry's note
};

// Find flags.
constexpr WORD FIND_CASE_INSENSITIVE = 0x0002;
constexpr WORD FIND_FIRST_EQUAL = 0x0000;

// Finds the first entry whose key column equals `key` (text). `*position`
// is set at it and `*matches` (may be null) receives how many entries
// match. ERR_NOT_FOUND (1028) when none does.
STATUS NIFFindByName(HCOLLECTION collection, const char* key, WORD find_flags,
                     COLLECTIONPOSITION* position, DWORD* matches);

// Navigators.
constexpr WORD NAVIGATE_CURRENT = 0;
constexpr WORD NAVIGATE_NEXT = 1;

// Read masks.
constexpr DWORD READ_MASK_NOTEID = 0x00000001;
constexpr DWORD READ_MASK_SUMMARYVALUES = 0x00002000;

// Signal flags.
constexpr WORD SIGNAL_MORE_TO_DO = 0x0020;

// Largest buffer one read hands out.
constexpr DWORD NIF_READ_BUFFER_LIMIT = 0xFFFF;

// Reads entries: first moves from `*position` by `skip_count` steps of
// `skip_navigator` (NAVIGATE_NEXT; NAVIGATE_CURRENT or 0 steps stays),
// then returns up to `return_count` entries going forward, the first being
// the one reached. `*position` is left at the last entry returned, so a
// further read with one NAVIGATE_NEXT skip continues after it.
//
// The buffer (a new memory handle the caller frees; Null when nothing was
// returned) holds, per entry and as `read_mask` asks: with
// READ_MASK_NOTEID a NOTEID (DWORD); with READ_MASK_SUMMARYVALUES the
// column values as a value table: WORD total length (header included),
// WORD count, count WORD lengths, then the raw values (type word first;
// a column without a value has length 0). When the next entry would not
// fit NIF_READ_BUFFER_LIMIT bytes the read stops there and sets
// SIGNAL_MORE_TO_DO in `*signal_flags`.
STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skip_navigator,
                      DWORD skip_count, WORD return_navigator, DWORD return_count, DWORD read_mask,
                      MEMHANDLE* buffer, DWORD* buffer_length, DWORD* skipped, DWORD* returned,
                      WORD* signal_flags);

// Reads value `index` (from 0) of a summary value table at `table`
// (`available` bytes): points `*value` at its raw bytes and sets
// `*length`. false when the table is malformed or has no such value.
bool NIFSummaryValue(const BYTE* table, DWORD available, WORD index, const BYTE** value,
                     WORD* length);

}  // namespace notes
