// The formula language: compile once, evaluate against a note many times.
//
// Formula::Compile reads a formula's text (UTF-8; CompileLmbcs for the
// platform's LMBCS) into an immutable tree and hands back a shared,
// read-only Formula, or a CompileError saying what is wrong and where
// (1-based line and column, 0-based character offset, length). Unknown
// @-functions, wrong argument counts, unknown keywords and syntax errors
// are all compile errors; nothing is thrown to the caller.
//
// Formula::Evaluate runs it against a FieldSource (the note) and an
// Environment (@Domain, @UserName, the clock, whether a view runs it).
// @DbLookup, @DbColumn, @UserNamesList and @Environment reach the
// platform's databases, directory and notes.ini through the operations of
// platform/. Evaluations of one Formula may run at
// the same time on different threads: each has its own variables and
// budget; the tree is only read. Evaluate returns an Outcome: the value,
// or a fault (a wrong type at run time, a division by zero, a limit) with
// its message and place. @Error is not a fault: it is an error value that
// comes back as the result.
//
// The language in short (docs/formula-language.md has the whole list):
// statements separated by ";", the last one's value is the result; REM,
// SELECT, FIELD, DEFAULT and ENVIRONMENT statements; temporary variables with ":=";
// field names in any case (an absent field is the empty text); "..." and
// {...} strings, numbers, [2026-12-12] times, [CN]-style keywords as
// arguments of the functions that take them; the operators : - + * / = !=
// <> < > <= >= *= *!= *< *> *<= *>= ! & | with list semantics.
//
// Limits (notes/formula/limits.h), and what happens past them:
//   formula text           65535 bytes        compile error ERR_FORMULA_TOO_COMPLEX
//   nesting depth          100 levels         compile error ERR_FORMULA_TOO_COMPLEX
//   list entries           65535 per value    evaluation fault
//   text entry             65535 bytes        evaluation fault
//   one value              1 MiB              evaluation fault
//   one evaluation         64 MiB of values produced in total,
//                          1,000,000 steps    the evaluation stops: ERR_FORMULA_LIMIT
// A step is one node of the tree evaluated; functions whose work grows with
// their input (pattern matching, sorting, membership, replacing, entries a
// look-up reads) count extra steps in proportion to it. Every turn of
// @For, @While and @DoWhile evaluates at least one node, so a loop that
// never ends runs out of steps: every formula ends.
//
// BUGS: times are UTC and always carry date and time (no "date only" or
// "time only" times, no time zones); @Text of a time gives
// "YYYY-MM-DD HH:MM:SS" whatever the locale. Text ordering is by code
// point (case-folded for the comparison operators), not by a locale's
// collation. @Matches lacks the "+" and "!" pattern operators. Rich-text
// and other non-summary items read as the empty text. @DbLookup keys are
// texts and only this server's databases are reached. The functions not
// listed in docs/formula-language.md are unknown @-functions here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "notes/formula/ast.h"
#include "notes/formula/evaluator.h"
#include "notes/formula/field_source.h"
#include "notes/formula/parser.h"
#include "notes/formula/value.h"

namespace notes::formula {

class Formula {
  public:
    // Nullptr, and `error` filled, when the text does not compile.
    static std::shared_ptr<const Formula> Compile(std::string_view utf8, CompileError* error) {
        return Compile(utf8, error, false);
    }
    static std::shared_ptr<const Formula> CompileLmbcs(std::string_view lmbcs, CompileError* error);

    Outcome Evaluate(FieldSource& source, const Environment& env) const;

    // The FORMULA_READS_* bits of platform/formula.h: what the value may
    // depend on besides the text (notes/formula/dependencies.cpp).
    std::uint16_t Dependencies() const;

    // Formula text length in bytes, as compiled.
    std::size_t text_length() const { return text_length_; }

  private:
    static std::shared_ptr<const Formula> Compile(std::string_view utf8, CompileError* error,
                                                  bool checked);
    Program program_;
    std::size_t text_length_ = 0;
};

// "text list: \"a\" : \"b\"", "number: 1", "time: 2026-12-12 10:00:00",
// "error: @Error": a value as the administrator's tools print it. NUL
// line breaks are shown as "\n".
std::string Describe(const Value& value);

}  // namespace notes::formula
