#include "notes/formula/evaluator.h"

#include "codec/lmbcs.h"
#include "notes/formula/functions.h"
#include "notes/formula/limits.h"
#include "notes/formula/operators.h"
#include "notes/formula/time_value.h"
#include "notes/formula/value_codec.h"

namespace notes::formula {

Ticks Context::Now() {
    if (!now_) {
        // One evaluation sees one "now", however often it asks.
        now_ = env_.fixed_now ? *env_.fixed_now : NowTicks();
    }
    return *now_;
}

void Context::Abort(std::string message) {
    if (!aborted) {
        aborted = true;
        abort_message = std::move(message);
        fault_node = current;
    }
    stop_ = true;
}

bool Context::Step() {
    if (++steps_ > kMaxSteps) {
        Abort("the evaluation took too many steps");
        return false;
    }
    return !stop_;
}

bool Context::Work(std::uint64_t units) {
    steps_ += units;
    if (steps_ > kMaxSteps) {
        Abort("the evaluation took too many steps");
        return false;
    }
    return true;
}

namespace {

std::uint64_t WorkSize(const Value& v) {
    std::uint64_t n = v.size();
    for (const auto& t : v.texts) {
        n += t.size();
    }
    return n;
}

}  // namespace

bool Context::CrossWork(const Value& a, const Value& b) {
    // A byte compared with a byte is 1/256 of a step.
    return Work(WorkSize(a) * WorkSize(b) / 256 + 1);
}

bool Context::Charge(const Value& value) {
    bytes_ += value.Footprint();
    if (bytes_ > kMaxEvalBytes) {
        Abort("the evaluation used too much memory");
        return false;
    }
    return true;
}

Value Context::Checked(Value value) {
    if (value.IsError()) {
        return value;
    }
    if (value.size() > kMaxListEntries) {
        return Value::Fault("list too long");
    }
    if (value.IsText()) {
        std::size_t total = 0;
        for (const auto& t : value.texts) {
            if (t.size() > kMaxTextBytes) {
                return Value::Fault("text too long");
            }
            total += t.size();
        }
        if (total > kMaxValueBytes) {
            return Value::Fault("value too large");
        }
    }
    if (!Charge(value)) {
        return Value::Fault(abort_message);
    }
    return value;
}

Value ReadField(Context& ctx, const std::string& name) {
    std::string raw;
    if (!ctx.source().GetField(codec::Utf8ToLmbcs(name), raw)) {
        return Value::Text("");
    }
    return ctx.Checked(DecodeItem(raw));
}

namespace {

Value Eval(const Node& node, Context& ctx);

// Truth of a condition for @If and the logical operators: a number whose
// first entry is not 0. Anything else is a type fault.
bool Condition(const Value& v, bool& truth, Value& fault) {
    if (v.IsError()) {
        fault = v;
        return false;
    }
    if (!v.IsNumber()) {
        fault = Value::Fault(std::string("a condition must be a number, not ") + TypeName(v.type));
        return false;
    }
    truth = v.numbers.front() != 0;
    return true;
}

// The loops. Each turn evaluates at least the condition's node, so the
// step budget ends a loop that never stops (the evaluation then fails with
// ERR_FORMULA_LIMIT). A condition that is not a number ends the loop with
// its fault; the loop's value is @True.
Value EvalLoop(const Node& node, Context& ctx) {
    const std::string& name = node.function->name;
    const auto& args = node.children;
    // Indices of the condition and of the statements run each turn.
    std::size_t condition = 0, first = 1, last = args.size();
    const Node* increment = nullptr;
    if (name == "FOR") {
        // @For(initialize; condition; increment; statement; ...)
        Eval(*args[0], ctx);
        condition = 1;
        increment = args[2].get();
        first = 3;
    } else if (name == "DOWHILE") {
        // @DoWhile(statement; ...; condition): the statements run first.
        condition = args.size() - 1;
        first = 0;
        last = condition;
    }
    bool check_first = name != "DOWHILE";
    while (!ctx.stopped()) {
        if (check_first) {
            Value c = Eval(*args[condition], ctx);
            if (ctx.stopped()) {
                break;
            }
            bool truth = false;
            Value fault;
            if (!Condition(c, truth, fault)) {
                return fault;
            }
            if (!truth) {
                break;
            }
        }
        check_first = true;
        for (std::size_t i = first; i < last && !ctx.stopped(); ++i) {
            Eval(*args[i], ctx);
        }
        if (increment != nullptr && !ctx.stopped()) {
            Eval(*increment, ctx);
        }
    }
    return Value::Bool(true);
}

Value EvalLazyCall(const Node& node, Context& ctx) {
    const std::string& name = node.function->name;
    const auto& args = node.children;
    if (name == "IF") {
        // @If(c1; v1; c2; v2; ...; else): the conditions in order.
        if (args.size() % 2 == 0) {
            return Value::Fault("@If needs an odd number of arguments");
        }
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            Value c = Eval(*args[i], ctx);
            if (ctx.stopped()) {
                return Value::Text("");
            }
            bool truth = false;
            Value fault;
            if (!Condition(c, truth, fault)) {
                return fault;
            }
            if (truth) {
                return Eval(*args[i + 1], ctx);
            }
        }
        return Eval(*args.back(), ctx);
    }
    if (name == "DO") {
        Value last = Value::Text("");
        for (const auto& a : args) {
            last = Eval(*a, ctx);
            if (ctx.stopped()) {
                break;
            }
        }
        return last;
    }
    if (name == "FOR" || name == "WHILE" || name == "DOWHILE") {
        return EvalLoop(node, ctx);
    }
    if (name == "RETURN") {
        Value v = Eval(*args[0], ctx);
        if (!ctx.stopped()) {
            ctx.StopForReturn(v);
        }
        return v;
    }
    if (name == "ISAVAILABLE" || name == "ISUNAVAILABLE") {
        std::string raw;
        const bool present = ctx.source().GetField(codec::Utf8ToLmbcs(args[0]->name), raw);
        return Value::Bool(name == "ISAVAILABLE" ? present : !present);
    }
    return Value::Fault("internal: unknown lazy function");
}

Value EvalCall(const Node& node, Context& ctx) {
    const FunctionSpec& spec = *node.function;
    if (spec.lazy) {
        return EvalLazyCall(node, ctx);
    }
    std::vector<Value> args;
    args.reserve(node.children.size());
    for (const auto& child : node.children) {
        if (child->kind == Node::Kind::Keyword) {
            args.push_back(Value::Text(child->name));
            continue;
        }
        args.push_back(Eval(*child, ctx));
        if (ctx.stopped()) {
            return Value::Text("");
        }
        if (args.back().IsError() && !spec.takes_errors) {
            return args.back();
        }
    }
    Call call{ctx, node, args};
    return spec.impl(call);
}

Value EvalInner(const Node& node, Context& ctx) {
    switch (node.kind) {
        case Node::Kind::Constant:
            return node.value;
        case Node::Kind::Keyword:
            return Value::Text(node.name);
        case Node::Kind::Reference: {
            auto it = ctx.variables.find(node.key);
            if (it != ctx.variables.end()) {
                return it->second;
            }
            return ReadField(ctx, node.name);
        }
        case Node::Kind::Unary: {
            Value a = Eval(*node.children[0], ctx);
            if (ctx.stopped()) {
                return a;
            }
            return ApplyUnary(ctx, node.op, a);
        }
        case Node::Kind::Binary: {
            Value a = Eval(*node.children[0], ctx);
            if (ctx.stopped()) {
                return a;
            }
            // "&" and "|" skip their right side when the left one decides.
            if ((node.op == Op::And || node.op == Op::Or) && a.IsNumber() && a.size() == 1) {
                const bool x = a.numbers[0] != 0;
                if (node.op == Op::And && !x) {
                    return Value::Bool(false);
                }
                if (node.op == Op::Or && x) {
                    return Value::Bool(true);
                }
            }
            Value b = Eval(*node.children[1], ctx);
            if (ctx.stopped()) {
                return b;
            }
            return ApplyBinary(ctx, node.op, node.permuted, a, b);
        }
        case Node::Kind::List: {
            Value acc = Eval(*node.children[0], ctx);
            for (std::size_t i = 1; i < node.children.size() && !ctx.stopped(); ++i) {
                Value next = Eval(*node.children[i], ctx);
                if (ctx.stopped()) {
                    break;
                }
                acc = Concatenate(ctx, std::move(acc), next);
                if (acc.IsError()) {
                    break;
                }
            }
            return acc;
        }
        case Node::Kind::Call:
            return EvalCall(node, ctx);
        case Node::Kind::Assign: {
            Value v = Eval(*node.children[0], ctx);
            if (!ctx.stopped()) {
                ctx.variables[node.key] = v;
            }
            return v;
        }
        case Node::Kind::FieldAssign:
        case Node::Kind::DefaultAssign: {
            if (node.kind == Node::Kind::DefaultAssign) {
                std::string raw;
                if (ctx.source().GetField(codec::Utf8ToLmbcs(node.name), raw)) {
                    // DEFAULT only fills a field the note lacks; the name
                    // then reads the note's value.
                    return ReadField(ctx, node.name);
                }
            }
            Value v = Eval(*node.children[0], ctx);
            if (ctx.stopped() || v.IsError()) {
                return v;
            }
            if (node.kind == Node::Kind::DefaultAssign) {
                ctx.variables[node.key] = v;
                return v;
            }
            std::string raw;
            if (!EncodeResult(v, raw)) {
                return Value::Fault("the value is too large for a field");
            }
            if (ctx.source().SetField(codec::Utf8ToLmbcs(node.name), raw) != 0) {
                return Value::Fault("the field " + node.name + " could not be written");
            }
            ctx.modified = true;
            ctx.variables.erase(node.key);
            return v;
        }
        case Node::Kind::EnvironmentAssign: {
            Value v = Eval(*node.children[0], ctx);
            if (ctx.stopped() || v.IsError()) {
                return v;
            }
            return SetEnvironmentVariable(ctx, node.name, v);
        }
        case Node::Kind::Select: {
            Value v = Eval(*node.children[0], ctx);
            if (!ctx.stopped() && !v.IsError()) {
                ctx.selected = v.Truth();
            }
            return v;
        }
    }
    return Value::Fault("internal: unknown node");
}

Value Eval(const Node& node, Context& ctx) {
    if (!ctx.Step()) {
        return Value::Text("");
    }
    const Node* outer = ctx.current;
    ctx.current = &node;
    Value v = EvalInner(node, ctx);
    if (!ctx.stopped()) {
        v = ctx.Checked(std::move(v));
    }
    if (v.IsError() && !v.located) {
        // The innermost node that produced the fault names its place.
        v.located = true;
        v.where_offset = node.pos.offset;
        v.where_line = node.pos.line;
        v.where_column = node.pos.column;
    }
    ctx.current = outer;
    return v;
}

}  // namespace

Outcome Evaluate(const Program& program, FieldSource& source, const Environment& env) {
    Context ctx(source, env);
    Outcome out;
    Value last = Value::Text("");
    for (const auto& statement : program.statements) {
        last = Eval(*statement, ctx);
        if (ctx.stopped()) {
            break;
        }
    }
    if (ctx.aborted) {
        out.fault = true;
        out.limit = true;
        out.message = ctx.abort_message;
        if (ctx.fault_node != nullptr) {
            out.where = ctx.fault_node->pos;
        }
        return out;
    }
    if (ctx.returned) {
        last = ctx.return_value;
    }
    if (last.IsError() && last.fault) {
        out.fault = true;
        out.message = last.error;
        out.where = SourcePos{last.where_offset, last.where_line, last.where_column};
        return out;
    }
    out.value = std::move(last);
    out.selected = ctx.selected;
    out.modified = ctx.modified;
    out.should_delete = ctx.should_delete;
    return out;
}

}  // namespace notes::formula
