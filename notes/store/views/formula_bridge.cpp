// Registers the formula language (platform/formula.h, notes/formula) as
// the evaluator of view selections and formula columns.
//
// Compiled formulas are kept per text (views have few distinct formulas);
// past kMaxCachedFormulas each evaluation compiles and frees its own.
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "notes/store/views/formula_seam.h"
#include "platform/formula.h"
#include "platform/guards.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes::store {

namespace {

constexpr std::size_t kMaxCachedFormulas = 256;

std::mutex g_cache_mutex;
std::unordered_map<std::string, FORMULAHANDLE>& Cache() {
    static std::unordered_map<std::string, FORMULAHANDLE> cache;
    return cache;
}

STATUS Compile(const std::string& text, FORMULAHANDLE* formula, bool* cached) {
    {
        std::lock_guard lock(g_cache_mutex);
        auto it = Cache().find(text);
        if (it != Cache().end()) {
            *formula = it->second;
            *cached = true;
            return NOERROR;
        }
    }
    if (text.size() > 0xFFFF) {
        return ERR_FORMULA_COMPILE;
    }
    WORD length = 0;
    const STATUS status = NSFFormulaCompile(text.c_str(), static_cast<WORD>(text.size()), formula,
                                            &length, nullptr, nullptr);
    if (status != NOERROR) {
        return status;
    }
    std::lock_guard lock(g_cache_mutex);
    auto [it, inserted] = Cache().try_emplace(text, *formula);
    if (!inserted) {
        // Another thread compiled it meanwhile: use theirs.
        NSFFormulaFree(*formula);
        *formula = it->second;
        *cached = true;
    } else if (Cache().size() > kMaxCachedFormulas) {
        Cache().erase(it);
        *cached = false;
    } else {
        *cached = true;
    }
    return NOERROR;
}

STATUS Evaluate(const std::string& text, NOTEHANDLE note, RawValue* result, bool* selected) {
    FORMULAHANDLE formula = FORMULAHANDLE::Null;
    bool cached = false;
    STATUS status = Compile(text, &formula, &cached);
    if (status != NOERROR) {
        return status;
    }
    HCOMPUTE compute = HCOMPUTE::Null;
    status = NSFComputeStart(COMPUTE_VIEW_FORMULA, formula, &compute);
    if (status == NOERROR) {
        MemoryGuard value;
        DWORD length = 0;
        bool matches = false;
        status =
            NSFComputeEvaluate(compute, note, value.out(), &length, &matches, nullptr, nullptr);
        if (status == NOERROR) {
            const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.get()));
            result->assign(bytes, bytes == nullptr ? bytes : bytes + length);
            double number = 1;
            *selected = matches &&
                        (!ReadNumberValue(result->data(), result->size(), &number) || number != 0);
        }
        NSFComputeStop(compute);
    }
    if (!cached) {
        NSFFormulaFree(formula);
    }
    return status;
}

const bool registered = [] {
    SetViewFormulaEvaluator(Evaluate);
    return true;
}();

}  // namespace

}  // namespace notes::store
