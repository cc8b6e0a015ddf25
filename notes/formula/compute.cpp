// The platform's formula operations (platform/formula.h) over the compiler
// and evaluator of this folder.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "codec/lmbcs.h"
#include "notes/core/handle_table.h"
#include "notes/formula/formula.h"
#include "notes/formula/note_field_source.h"
#include "notes/formula/value_codec.h"
#include "platform/formula.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

template <typename T>
using Table = store::HandleTable<T>;

using formula::Formula;

struct Computation {
    std::shared_ptr<const Formula> formula;
    bool view_formula = false;
};

Table<const Formula>& Formulas() {
    static Table<const Formula> table;
    return table;
}

Table<Computation>& Computations() {
    static Table<Computation> table;
    return table;
}

thread_local std::string last_compile_error;

WORD Clamp16(std::uint32_t v) {
    return v > 0xFFFF ? 0xFFFF : static_cast<WORD>(v);
}

formula::Environment ServerEnvironment(bool view_formula) {
    formula::Environment env;
    char domain[256] = {};
    if (GetServerDomain(domain, sizeof domain) == NOERROR) {
        env.domain = codec::LmbcsToUtf8(domain);
    }
    // The formulas run on the server, so the server is their user.
    char server[MAXUSERNAME] = {};
    if (GetServerName(server, sizeof server) == NOERROR) {
        env.user_name = codec::LmbcsToUtf8(server);
    }
    env.view_formula = view_formula;
    return env;
}

}  // namespace

STATUS NSFFormulaCompile(const char* text, WORD text_length, FORMULAHANDLE* formula,
                         WORD* formula_length, STATUS* compile_error, FORMULA_ERROR_POS* where) {
    if (compile_error != nullptr)
        *compile_error = NOERROR;
    if (where != nullptr)
        *where = FORMULA_ERROR_POS{};
    if (text == nullptr || formula == nullptr) {
        return ERR_BAD_PARAM;
    }
    *formula = FORMULAHANDLE::Null;
    const std::size_t length = text_length != 0 ? text_length : std::strlen(text);
    formula::CompileError error;
    std::shared_ptr<const Formula> compiled =
        Formula::CompileLmbcs(std::string_view(text, length), &error);
    if (!compiled) {
        last_compile_error = error.message;
        if (compile_error != nullptr)
            *compile_error = error.code;
        if (where != nullptr) {
            where->line = Clamp16(error.where.line);
            where->column = Clamp16(error.where.column);
            where->offset = Clamp16(error.where.offset);
            where->length = Clamp16(error.length);
        }
        return ERR_FORMULA_COMPILE;
    }
    if (formula_length != nullptr)
        *formula_length = Clamp16(static_cast<std::uint32_t>(length));
    *formula = static_cast<FORMULAHANDLE>(Formulas().Add(std::move(compiled)));
    return NOERROR;
}

WORD NSFFormulaGetLastErrorText(char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::snprintf(buffer, size, "%s", last_compile_error.c_str());
    return static_cast<WORD>(std::strlen(buffer));
}

STATUS NSFFormulaFree(FORMULAHANDLE formula) {
    return Formulas().Remove(static_cast<std::uint32_t>(formula)) != nullptr ? NOERROR
                                                                             : ERR_INVALID_HANDLE;
}

STATUS NSFFormulaGetDependencies(FORMULAHANDLE formula, WORD* dependencies) {
    if (dependencies == nullptr) {
        return ERR_BAD_PARAM;
    }
    *dependencies = 0;
    auto compiled = Formulas().Get(static_cast<std::uint32_t>(formula));
    if (!compiled) {
        return ERR_INVALID_HANDLE;
    }
    *dependencies = compiled->Dependencies();
    return NOERROR;
}

STATUS NSFComputeStart(WORD flags, FORMULAHANDLE formula, HCOMPUTE* compute) {
    if (compute == nullptr) {
        return ERR_BAD_PARAM;
    }
    *compute = HCOMPUTE::Null;
    if ((flags & ~COMPUTE_VIEW_FORMULA) != 0) {
        return ERR_BAD_PARAM;
    }
    auto compiled = Formulas().Get(static_cast<std::uint32_t>(formula));
    if (!compiled) {
        return ERR_INVALID_HANDLE;
    }
    auto computation = std::make_shared<Computation>();
    computation->formula = std::move(compiled);
    computation->view_formula = (flags & COMPUTE_VIEW_FORMULA) != 0;
    *compute = static_cast<HCOMPUTE>(Computations().Add(std::move(computation)));
    return NOERROR;
}

STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE note, MEMHANDLE* result,
                          DWORD* result_length, bool* note_matches, bool* note_modified,
                          bool* note_should_be_deleted) {
    if (result != nullptr)
        *result = MEMHANDLE::Null;
    if (result_length != nullptr)
        *result_length = 0;
    auto computation = Computations().Get(static_cast<std::uint32_t>(compute));
    if (!computation) {
        return ERR_INVALID_HANDLE;
    }
    const formula::Environment env = ServerEnvironment(computation->view_formula);
    formula::Outcome outcome;
    if (note == NOTEHANDLE::Null) {
        formula::MemoryFieldSource empty;
        outcome = computation->formula->Evaluate(empty, env);
    } else {
        formula::NoteFieldSource source(note, computation->view_formula);
        outcome = computation->formula->Evaluate(source, env);
    }
    if (outcome.fault) {
        return outcome.limit ? ERR_FORMULA_LIMIT : ERR_FORMULA_EVAL;
    }
    if (note_matches != nullptr)
        *note_matches = outcome.selected;
    if (note_modified != nullptr)
        *note_modified = outcome.modified;
    if (note_should_be_deleted != nullptr)
        *note_should_be_deleted = outcome.should_delete;
    if (result == nullptr) {
        return NOERROR;
    }
    std::string raw;
    if (!formula::EncodeResult(outcome.value, raw)) {
        return ERR_FORMULA_EVAL;
    }
    MEMHANDLE handle = MEMHANDLE::Null;
    const STATUS status = OSMemAlloc(0, static_cast<DWORD>(raw.size()), &handle);
    if (status != NOERROR) {
        return status;
    }
    void* bytes = OSLockObject(handle);
    if (bytes == nullptr) {
        OSMemFree(handle);
        return ERR_NO_MEMORY;
    }
    std::memcpy(bytes, raw.data(), raw.size());
    OSUnlockObject(handle);
    *result = handle;
    if (result_length != nullptr)
        *result_length = static_cast<DWORD>(raw.size());
    return NOERROR;
}

STATUS NSFComputeStop(HCOMPUTE compute) {
    return Computations().Remove(static_cast<std::uint32_t>(compute)) != nullptr
               ? NOERROR
               : ERR_INVALID_HANDLE;
}

}  // namespace notes
