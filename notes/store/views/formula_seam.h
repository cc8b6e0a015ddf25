// Where views meet the formula language.
//
// A view's selection and its columns may be formulas. The store does not
// parse them: it hands the formula text and the note to the evaluator
// registered here (the formula language registers itself when it is
// linked). The evaluator runs inside the write transaction of the note
// being stored, holding that database handle's lock: it may read the note
// through its handle but must not open other notes of the same database
// handle.
//
// Without an evaluator, a tiny fallback understands "@All" and
// "SELECT @All" (select everything), "@Modified" and "@Created" (the
// note's times), and a bare item name (that item's value); any other
// formula selects nothing and shows no value.
#pragma once

#include <string>

#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::store {

// Evaluates `formula` against the open note `note`; `*result` receives the
// result as a raw value (type word first). A selection is true unless the
// result is the number 0 or evaluation fails.
using ViewFormulaEvaluator = STATUS (*)(const std::string& formula, NOTEHANDLE note,
                                        RawValue* result);

// Registers the evaluator (nullptr: back to the fallback). Views whose
// formulas depend on it are re-indexed when their design is next stored.
void SetViewFormulaEvaluator(ViewFormulaEvaluator evaluator);

}  // namespace notes::store
