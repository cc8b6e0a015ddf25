// Where views meet the formula language.
//
// A view's selection and its columns may be formulas. The store does not
// parse them: it hands the formula text and the note to the evaluator
// registered here (formula_bridge.cpp registers the formula language of
// notes/formula). The evaluator runs inside the write transaction of the note
// being stored, holding that database handle's lock: it may read the note
// through its handle but must not open other notes of the same database
// handle.
//
// The store itself answers "@All" and "SELECT @All" (select everything),
// "@Modified" and "@Created" (the note's times) without an evaluator; and,
// when none is registered, a bare item name (that item's value). Any
// other formula without an evaluator selects nothing and shows no value.
#pragma once

#include <string>

#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::store {

// Evaluates `formula` against the open note `note`; `*result` receives the
// result as a raw value (type word first) and `*selected` whether the
// formula selects the note (its SELECT, or a result other than the number
// 0). A failed evaluation selects nothing.
using ViewFormulaEvaluator = STATUS (*)(const std::string& formula, NOTEHANDLE note,
                                        RawValue* result, bool* selected);

// Registers the evaluator (nullptr: back to the fallback). Views whose
// formulas depend on it are re-indexed when their design is next stored.
void SetViewFormulaEvaluator(ViewFormulaEvaluator evaluator);
ViewFormulaEvaluator GetViewFormulaEvaluator();

}  // namespace notes::store
