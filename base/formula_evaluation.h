// Compiling and evaluating a formula against a note, for the callers that
// each report the steps in their own words (rules and filters, the
// "!formula" command). Everything the platform hands out is released on
// every path.
#pragma once

#include <string>

#include "platform/guards.h"
#include "platform/status.h"

namespace zodo {

struct FormulaEvaluation {
    enum Step { kDone, kCompile, kNoFormula, kStart, kEvaluate, kNoResult };
    Step failed = kDone;
    notes::STATUS status = notes::NOERROR;         // of the step that failed
    notes::STATUS compile_error = notes::NOERROR;  // the compiler's own code
    notes::MemoryGuard value;                      // the result, when kDone
    notes::DWORD length = 0;
};

// Compiles `formula` (LMBCS) and evaluates it against `note`.
FormulaEvaluation EvaluateFormula(notes::NOTEHANDLE note, const std::string& formula);

// The FORMULA_READS_* bits (platform/formula.h) of `formula` (LMBCS); 0
// when it does not compile.
notes::WORD FormulaDependencies(const std::string& formula);

// Compiles and evaluates a rule or filter formula: false only when it
// evaluates to the number 0 (or a number list starting with 0). An empty
// formula, and any error, give true: filters fail open.
bool RunFormula(notes::NOTEHANDLE note, const std::string& formula);

}  // namespace zodo
