// A view's design: which documents it selects, its columns, its key.
//
// A view is a design note of class NOTE_CLASS_VIEW whose `$TITLE` holds its
// name (aliases separated by "|") and whose `$ViewDesign` text item holds
// the design as JSON:
//
//   {"selection": {"forms": ["Config", "SubSig"]}      by form, or
//                 {"formula": "SELECT ..."}            by formula, or
//                 {"all": true},                       every document
//    "columns": [{"title": "Name", "item": "ConfigName", "sort": "ascending"},
//                {"formula": "@Modified", "sort": "descending"},
//                {"item": "Description"}]}
//
// A sorted column with "multi": true ("shown as separate entries for each
// value") enters a document once per entry of its text list, under each
// entry as key, so a find by any one entry reaches the document; its other
// columns are the same in each entry. A document whose key is not a text
// list is entered once.
//
// A column shows an item's value or a formula's result. The first column
// whose "sort" is "ascending" or "descending" is the view's key and gives
// its order; later sort settings are kept but do not order the view.
// Formulas are evaluated by the evaluator registered in formula_seam.h.
//
// The parser takes administrator input: every field is checked and an
// error names the offending field. At most kMaxColumns columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace notes::store {

constexpr std::size_t kMaxColumns = 64;

enum class SortOrder { None, Ascending, Descending };

struct ViewColumn {
    std::string title;
    std::string item;     // the item shown, or
    std::string formula;  // the formula whose result is shown
    SortOrder sort = SortOrder::None;
    bool multi = false;  // one entry per value (key column only)
};

struct ViewDesign {
    NOTEID note_id = 0;
    std::string name;  // the full $TITLE
    bool select_all = false;
    std::vector<std::string> forms;
    std::string selection_formula;
    std::vector<ViewColumn> columns;

    // Index of the key column, -1 when no column is sorted.
    int KeyColumn() const;
    bool Descending() const;
};

// Parses the `$ViewDesign` JSON (name and note id are not part of it).
// false with `*error` set ("columns[2].sort: ...") when it is malformed.
bool ParseViewDesign(std::string_view json, ViewDesign* design, std::string* error);
std::string SerializeViewDesign(const ViewDesign& design);

}  // namespace notes::store
