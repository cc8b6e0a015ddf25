// Formulas: compile a formula's text once, then evaluate it against notes.
//
//   NSFFormulaCompile   text → formula handle, or the compile error and its place
//   NSFComputeStart     formula → a computation
//   NSFComputeEvaluate  computation + note → memory handle with the raw result
//   NSFComputeStop      ends the computation
//   NSFFormulaFree      frees the formula
//
// Ownership: the caller frees what it receives. A formula handle with
// NSFFormulaFree, a computation with NSFComputeStop, a result with
// OSMemFree (platform/osmem.h). A computation keeps its formula alive, so
// the order of NSFComputeStop and NSFFormulaFree does not matter.
//
// Threads: a formula handle may be used by several computations at once,
// on any threads; one computation is for one thread at a time.
//
// Results: the raw value, type word first (platform/item_values.h). Text,
// even a single text, comes back as a text list (TYPE_TEXT_LIST); one
// number as TYPE_NUMBER and several as TYPE_NUMBER_RANGE; one time as
// TYPE_TIME and several as TYPE_TIME_RANGE; the value of @Error as
// TYPE_ERROR followed by a WORD status.
//
// Errors: a formula that does not compile gives ERR_FORMULA_COMPILE with
// the specific code (ERR_FORMULA_SYNTAX, ERR_FORMULA_UNKNOWN_FUNCTION,
// ERR_FORMULA_ARG_COUNT, ERR_FORMULA_TOO_COMPLEX, ERR_FORMULA_UNSUPPORTED,
// ERR_FORMULA_BAD_KEYWORD) and its place. An evaluation that meets a wrong
// type or other fault gives ERR_FORMULA_EVAL; one that passes its step or
// memory budget gives ERR_FORMULA_LIMIT. Limits and the language itself:
// notes/formula/formula.h and docs/formula-language.md.
#pragma once

#include "platform/types.h"

namespace notes {

enum class FORMULAHANDLE : std::uint32_t { Null = 0 };
enum class HCOMPUTE : std::uint32_t { Null = 0 };

// Where a compile error lies: 1-based line and column, 0-based offset and
// the length of the offending text, counted in characters.
struct FORMULA_ERROR_POS {
    WORD line = 0;
    WORD column = 0;
    WORD offset = 0;
    WORD length = 0;
};

// Compiles `text_length` bytes of LMBCS at `text` (0: zero terminated).
// On success *formula is the new handle and *formula_length the text's
// length. On ERR_FORMULA_COMPILE *compile_error holds the specific code
// and *where its place (both may be null). ERR_BAD_PARAM for a null text or
// handle pointer.
STATUS NSFFormulaCompile(const char* text, WORD text_length, FORMULAHANDLE* formula,
                         WORD* formula_length, STATUS* compile_error, FORMULA_ERROR_POS* where);

// The compile error's message ("unknown @-function @Foo"), zero
// terminated and cut to `size` - 1 bytes, for the last failed
// NSFFormulaCompile on this thread; returns its length.
WORD NSFFormulaGetLastErrorText(char* buffer, WORD size);

STATUS NSFFormulaFree(FORMULAHANDLE formula);

// What a compiled formula's value may depend on besides its own text
// (NSFFormulaGetDependencies). A caller that wants to keep a result for
// later evaluations (a per-user pre-computed value) keeps it only when
// none of the bits it cares about is set. The answer is read from the
// formula's text alone, so it errs on the safe side: a name that may be a
// field counts as a field even when a branch never reads it.
constexpr WORD FORMULA_READS_NOTE = 0x0001;         // a field, or an @-function of the note
constexpr WORD FORMULA_READS_CLOCK = 0x0002;        // @Now, @Today, @Yesterday, @Tomorrow
constexpr WORD FORMULA_READS_ENVIRONMENT = 0x0004;  // notes.ini through @Environment and the like
constexpr WORD FORMULA_READS_DATABASES = 0x0008;    // @DbLookup, @DbColumn, @UserNamesList

// *dependencies receives the FORMULA_READS_* bits of `formula`.
// ERR_INVALID_HANDLE for an unknown handle, ERR_BAD_PARAM for a null
// pointer.
STATUS NSFFormulaGetDependencies(FORMULAHANDLE formula, WORD* dependencies);

// NSFComputeStart flags: 0 for formulas of rules, filters and agents;
// COMPUTE_VIEW_FORMULA for a view's selection and column formulas, where
// @DbLookup, @DbColumn, @UserNamesList and @Environment are faults and the note's
// database must not be read again (docs/formula-language.md).
constexpr WORD COMPUTE_VIEW_FORMULA = 0x0001;

// ERR_BAD_PARAM for other flag bits.
STATUS NSFComputeStart(WORD flags, FORMULAHANDLE formula, HCOMPUTE* compute);

// Evaluates against `note` (NOTEHANDLE::Null: an empty document). On
// success *result (free it with OSMemFree) holds the raw value and
// *result_length its length. The flags (each may be null): SELECT chose
// the note (true when the formula has no SELECT); FIELD or @SetField
// changed the note in memory (the caller updates it if it wants to keep
// the change); @DeleteDocument ran.
STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE note, MEMHANDLE* result,
                          DWORD* result_length, bool* note_matches, bool* note_modified,
                          bool* note_should_be_deleted);

STATUS NSFComputeStop(HCOMPUTE compute);

}  // namespace notes
