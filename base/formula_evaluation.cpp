/*
 * Wraps the platform's formula compile, compute-start and evaluate sequence, with a scope guard
 * closing every handle it opens on whichever step returns. EvaluateFormula records the failed step
 * and its status in a FormulaEvaluation and leaves the result memory in that record's guard.
 * RunFormula turns the record into a yes or no answer. FormulaDependencies compiles a formula only
 * to read its dependency bits.
 */
#include "base/formula_evaluation.h"

#include <vector>

#include "base/log.h"
#include "platform/formula.h"
#include "platform/item_values.h"

namespace zodo {

namespace {

// Closes a platform handle at scope exit unless it still holds the Null value, so a guard built
// around a handle that was never set closes nothing.
template <typename Handle, notes::STATUS (*Close)(Handle)>
struct Closer {
    Handle handle;
    ~Closer() {
        if (handle != Handle::Null) {
            Close(handle);
        }
    }
};

}  // namespace

FormulaEvaluation EvaluateFormula(notes::NOTEHANDLE note, const std::string& formula) {
    FormulaEvaluation run;
    notes::FORMULAHANDLE handle = notes::FORMULAHANDLE::Null;
    notes::WORD formula_length = 0;
    run.status = notes::NSFFormulaCompile(formula.c_str(), 0, &handle, &formula_length,
                                          &run.compile_error, nullptr);
    // Built before the status is checked, so whatever the compile left in handle is freed on every
    // return below.
    Closer<notes::FORMULAHANDLE, notes::NSFFormulaFree> free_formula{handle};
    if (run.status != notes::NOERROR) {
        run.failed = FormulaEvaluation::kCompile;
        return run;
    }
    // A compile that succeeds without producing a handle is reported on its own as kNoFormula.
    if (handle == notes::FORMULAHANDLE::Null) {
        run.failed = FormulaEvaluation::kNoFormula;
        return run;
    }
    notes::HCOMPUTE compute = notes::HCOMPUTE::Null;
    run.status = notes::NSFComputeStart(0, handle, &compute);
    // Guards declared later are destroyed first, so the compute is stopped before the formula is
    // freed.
    Closer<notes::HCOMPUTE, notes::NSFComputeStop> stop_compute{compute};
    if (run.status != notes::NOERROR) {
        run.failed = FormulaEvaluation::kStart;
        return run;
    }
    // The result memory goes into run.value, whose guard travels with the returned record;
    // run.length receives its byte count.
    run.status = notes::NSFComputeEvaluate(compute, note, run.value.out(), &run.length, nullptr,
                                           nullptr, nullptr);
    if (run.status != notes::NOERROR) {
        run.failed = FormulaEvaluation::kEvaluate;
    } else if (!run.value) {
        run.failed = FormulaEvaluation::kNoResult;
    }
    return run;
}

notes::WORD FormulaDependencies(const std::string& formula) {
    notes::FORMULAHANDLE handle = notes::FORMULAHANDLE::Null;
    notes::WORD formula_length = 0;
    notes::STATUS compile_error = notes::NOERROR;
    if (notes::NSFFormulaCompile(formula.c_str(), 0, &handle, &formula_length, &compile_error,
                                 nullptr) != notes::NOERROR) {
        // A compile failure gives 0, the same answer as a formula that reads nothing;
        // compile_error is not passed on.
        return 0;
    }
    // Frees the compiled formula when the function returns, after the dependency query.
    Closer<notes::FORMULAHANDLE, notes::NSFFormulaFree> free_formula{handle};
    notes::WORD reads = 0;
    if (notes::NSFFormulaGetDependencies(handle, &reads) != notes::NOERROR) {
        return 0;
    }
    return reads;
}

bool RunFormula(notes::NOTEHANDLE note, const std::string& formula) {
    if (formula.empty()) {
        return true;
    }
    FormulaEvaluation run = EvaluateFormula(note, formula);
    // Compile, start and evaluate errors all give true (start failures without a log line). A
    // missing formula handle or a missing result gives false.
    switch (run.failed) {
        case FormulaEvaluation::kCompile:
            LogLine(1, "RunFormula-Failed to compile formula:%s", 0, run.status, formula.c_str());
            return true;
        case FormulaEvaluation::kNoFormula:
            LogLine(1, "RunFormulaFilter-Invalid Formula Handle", 0, 0);
            return false;
        case FormulaEvaluation::kStart:
            return true;
        case FormulaEvaluation::kEvaluate:
            LogLine(1, "RunFormulaFilter-Failed to computeevalute formula", 0, run.status);
            return true;
        case FormulaEvaluation::kNoResult:
            LogLine(1, "RunFormulaFilter-Invalid Result Handle", 0, 0);
            return false;
        case FormulaEvaluation::kDone:
            break;
    }
    // Locks the result memory for reading; if the lock yields nothing, the answer is true.
    notes::LockedObject value(run.value.get());
    if (value.get() == nullptr) {
        return true;
    }
    double number = 0;
    std::vector<double> numbers;
    // Only numeric results can give false: a number equal to 0.0, or a number list whose first
    // entry is 0.0. A failed read, an empty list or any other type gives true. For example, 0
    // gives false, [0, 5] gives false and [5, 0] gives true.
    switch (notes::ValueType(value.bytes(), run.length)) {
        case notes::TYPE_NUMBER:
            return !notes::ReadNumberValue(value.bytes(), run.length, &number) || number != 0.0;
        case notes::TYPE_NUMBER_RANGE:
            return !notes::ReadNumberListValue(value.bytes(), run.length, &numbers) ||
                   numbers.empty() || numbers[0] != 0.0;
        default:
            return true;
    }
}

}  // namespace zodo
