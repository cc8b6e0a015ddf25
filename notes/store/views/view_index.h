// Keeping the views' indexes: one row per (view, document) in
// view_entries, written in the transaction that stores the document.
//
// Index key (`sk`): a byte string whose memcmp order is the view's order.
// One type byte (0x00 no value, 0x10 number, 0x20 time, 0x30 text), then
// the order-preserving big-endian form of a number or time, or the text's
// bytes with ASCII letters folded to lower case. A descending view stores
// the complement of those bytes followed by 0xFF, so one ascending index
// serves both orders. `key` keeps the exact text for case-sensitive finds;
// `cols` the entry's summary value table (nif.h layout).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "notes/store/database.h"
#include "notes/store/note.h"
#include "notes/store/views/view_design.h"

namespace notes::store {

// Column values bigger than this are left out of the summary (length 0).
constexpr std::size_t kMaxSummaryValue = 16000;

// Brings `note`'s index rows up to date (caller holds the mutex and a
// write transaction): a document is re-entered in every view that selects
// it; a view design rebuilds its own index; profiles are never entered.
STATUS IndexNote(Database& db, const Note& note);

// Re-reads the database's view designs when the design generation moved
// (caller holds the mutex).
STATUS LoadViews(Database& db);

// The design of view note `view_id`, or null (caller holds the mutex).
std::shared_ptr<const ViewDesign> FindViewDesign(Database& db, NOTEID view_id);

// The index key of a text key in a view of that order.
std::string TextSortKey(std::string_view text, bool descending);

}  // namespace notes::store
