// Runs a compiled formula: one Context per evaluation, so that many
// evaluations of one Program may run at once on different threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "notes/formula/ast.h"
#include "notes/formula/field_source.h"
#include "notes/formula/value.h"

namespace notes::formula {

// What a formula may ask of the world besides the note.
struct Environment {
    std::string domain;              // @Domain (UTF-8)
    std::optional<Ticks> fixed_now;  // @Now and @Today; the clock when unset
    // @UserName: who runs the formula. On the server, the server's own
    // name (notes.ini ServerName), UTF-8.
    std::string user_name;
    // The formula is a view's selection or column: the functions that
    // reach outside the note (@DbLookup, @DbColumn, @UserNamesList,
    // @Environment) are faults, as the real platform refuses them there.
    bool view_formula = false;
};

struct Outcome {
    Value value;         // the result; an error value only when fault is false
    bool fault = false;  // the evaluation failed: message and where say why
    bool limit = false;  // ... because it passed its step or memory budget
    std::string message;
    SourcePos where;
    bool selected = true;        // SELECT's verdict (true without SELECT)
    bool modified = false;       // FIELD or @SetField wrote the note
    bool should_delete = false;  // @DeleteDocument ran
};

class Context {
  public:
    Context(FieldSource& source, const Environment& env) : source_(source), env_(env) {}

    FieldSource& source() { return source_; }
    const Environment& env() const { return env_; }
    Ticks Now();

    // Counts one step and the value's size against the evaluation's budget.
    // Returns false (and aborts the evaluation) when a limit is passed.
    bool Step();
    bool Charge(const Value& value);
    // Extra work for a function whose cost grows with its input (pattern
    // matching, sorting): `units` steps at once.
    bool Work(std::uint64_t units);
    // Work for comparing every entry of `a` with every entry of `b`: the
    // product of their sizes (bytes of text, else entries). False, and the
    // evaluation aborted, when it would pass the budget; call it before
    // doing the work.
    bool CrossWork(const Value& a, const Value& b);
    // Checks the per-value limits; returns the value or a fault.
    Value Checked(Value value);

    // Ends the evaluation with a fault at once; no @IsError can catch it.
    void Abort(std::string message);
    bool stopped() const { return stop_; }

    std::map<std::string, Value> variables;  // upper-cased name → value
    bool returned = false;
    Value return_value;
    bool aborted = false;
    std::string abort_message;
    const Node* current = nullptr;  // the node being evaluated, for fault positions
    const Node* fault_node = nullptr;
    bool selected = true;
    bool modified = false;
    bool should_delete = false;
    std::optional<Value> names_list;  // @UserNamesList, built once per evaluation

    void StopForReturn(Value v) {
        returned = true;
        return_value = std::move(v);
        stop_ = true;
    }

  private:
    FieldSource& source_;
    const Environment& env_;
    std::optional<Ticks> now_;
    std::uint64_t steps_ = 0;
    std::size_t bytes_ = 0;
    bool stop_ = false;
};

Outcome Evaluate(const Program& program, FieldSource& source, const Environment& env);

// Reads a field for the evaluator: the item's value, or the empty text.
Value ReadField(Context& ctx, const std::string& name);

}  // namespace notes::formula
