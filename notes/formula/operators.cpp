#include "notes/formula/operators.h"

#include <algorithm>
#include <cmath>

#include "notes/formula/evaluator.h"
#include "notes/formula/limits.h"
#include "notes/formula/text_util.h"
#include "notes/formula/time_value.h"

namespace notes::formula {

namespace {

const char* OpText(Op op) {
    switch (op) {
        case Op::Add:
            return "+";
        case Op::Sub:
            return "-";
        case Op::Mul:
            return "*";
        case Op::Div:
            return "/";
        case Op::Eq:
            return "=";
        case Op::Ne:
            return "!=";
        case Op::Lt:
            return "<";
        case Op::Gt:
            return ">";
        case Op::Le:
            return "<=";
        case Op::Ge:
            return ">=";
        case Op::And:
            return "&";
        case Op::Or:
            return "|";
        case Op::Neg:
            return "-";
        case Op::Plus:
            return "+";
        case Op::Not:
            return "!";
    }
    return "?";
}

Value TypeFault(Op op, const Value& a, const Value& b) {
    return Value::Fault(std::string("incorrect data type for operator '") + OpText(op) +
                        "': " + TypeName(a.type) + " and " + TypeName(b.type));
}

bool IsComparison(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le ||
           op == Op::Ge;
}

bool Holds(Op op, int cmp) {
    switch (op) {
        case Op::Eq:
            return cmp == 0;
        case Op::Ne:
            return cmp != 0;
        case Op::Lt:
            return cmp < 0;
        case Op::Gt:
            return cmp > 0;
        case Op::Le:
            return cmp <= 0;
        case Op::Ge:
            return cmp >= 0;
        default:
            return false;
    }
}

template <typename T>
int Cmp(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareAt(const Value& a, std::size_t i, const Value& b, std::size_t j) {
    switch (a.type) {
        case Value::Type::Number:
            return Cmp(a.numbers[i], b.numbers[j]);
        case Value::Type::Time:
            return Cmp(a.times[i], b.times[j]);
        default:
            return CompareText(a.texts[i], b.texts[j], true);
    }
}

Value Compare(Context& ctx, Op op, bool permuted, const Value& a, const Value& b) {
    if (a.type != b.type) {
        return TypeFault(op, a, b);
    }
    const std::size_t na = a.size(), nb = b.size();
    if (permuted) {
        if (!ctx.CrossWork(a, b)) {
            return Value::Text("");
        }
        for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t j = 0; j < nb; ++j) {
                if (Holds(op, CompareAt(a, i, b, j))) {
                    return Value::Bool(true);
                }
            }
        }
        return Value::Bool(false);
    }
    const std::size_t n = std::max(na, nb);
    for (std::size_t k = 0; k < n; ++k) {
        if (Holds(op, CompareAt(a, std::min(k, na - 1), b, std::min(k, nb - 1)))) {
            return Value::Bool(true);
        }
    }
    return Value::Bool(false);
}

}  // namespace

Value ApplyBinary(Context& ctx, Op op, bool permuted, const Value& a, const Value& b) {
    if (a.IsError()) {
        return a;
    }
    if (b.IsError()) {
        return b;
    }
    if (IsComparison(op)) {
        return Compare(ctx, op, permuted, a, b);
    }
    const std::size_t na = a.size(), nb = b.size();
    const std::size_t n = std::max(na, nb);
    auto ia = [&](std::size_t k) { return std::min(k, na - 1); };
    auto ib = [&](std::size_t k) { return std::min(k, nb - 1); };
    Value out;
    if (op == Op::And || op == Op::Or) {
        if (!a.IsNumber() || !b.IsNumber()) {
            return TypeFault(op, a, b);
        }
        out.type = Value::Type::Number;
        out.numbers.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const bool x = a.numbers[ia(k)] != 0, y = b.numbers[ib(k)] != 0;
            out.numbers[k] = (op == Op::And ? (x && y) : (x || y)) ? 1 : 0;
        }
        return out;
    }
    using T = Value::Type;
    if (a.IsNumber() && b.IsNumber()) {
        out.type = T::Number;
        out.numbers.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double x = a.numbers[ia(k)], y = b.numbers[ib(k)];
            switch (op) {
                case Op::Add:
                    out.numbers[k] = x + y;
                    break;
                case Op::Sub:
                    out.numbers[k] = x - y;
                    break;
                case Op::Mul:
                    out.numbers[k] = x * y;
                    break;
                case Op::Div:
                    if (y == 0) {
                        return Value::Fault("division by zero");
                    }
                    out.numbers[k] = x / y;
                    break;
                default:
                    return TypeFault(op, a, b);
            }
        }
        return out;
    }
    if (op == Op::Add && a.IsText() && b.IsText()) {
        out.type = T::Text;
        out.texts.resize(n);
        std::size_t total = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::string& x = a.texts[ia(k)];
            const std::string& y = b.texts[ib(k)];
            if (x.size() + y.size() > kMaxTextBytes) {
                return Value::Fault("text too long");
            }
            total += x.size() + y.size();
            if (total > kMaxValueBytes) {
                return Value::Fault("value too large");
            }
            out.texts[k].reserve(x.size() + y.size());
            out.texts[k] = x;
            out.texts[k] += y;
        }
        return out;
    }
    // Times: time ± seconds is a time, time - time is seconds.
    const Ticks kLimitTicks = static_cast<Ticks>(JulianDay(kMaxYear + 1, 1, 1)) * kTicksPerDay;
    auto shift = [&](Ticks t, double seconds, Ticks& result) {
        const double moved = static_cast<double>(t) + seconds * kTicksPerSecond;
        if (!(moved >= 0 && moved < static_cast<double>(kLimitTicks))) {
            return false;
        }
        result = static_cast<Ticks>(std::llround(moved));
        return true;
    };
    if ((op == Op::Add || op == Op::Sub) && a.IsTime() && b.IsNumber()) {
        out.type = T::Time;
        out.times.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const double s = op == Op::Add ? b.numbers[ib(k)] : -b.numbers[ib(k)];
            if (!shift(a.times[ia(k)], s, out.times[k])) {
                return Value::Fault("time out of range");
            }
        }
        return out;
    }
    if (op == Op::Add && a.IsNumber() && b.IsTime()) {
        return ApplyBinary(ctx, op, permuted, b, a);
    }
    if (op == Op::Sub && a.IsTime() && b.IsTime()) {
        out.type = T::Number;
        out.numbers.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            out.numbers[k] = static_cast<double>(a.times[ia(k)] - b.times[ib(k)]) / kTicksPerSecond;
        }
        return out;
    }
    return TypeFault(op, a, b);
}

Value ApplyUnary(Context& /*ctx*/, Op op, const Value& a) {
    if (a.IsError()) {
        return a;
    }
    if (!a.IsNumber()) {
        return Value::Fault(std::string("incorrect data type for operator '") + OpText(op) +
                            "': " + TypeName(a.type));
    }
    Value out = a;
    for (double& d : out.numbers) {
        if (op == Op::Neg) {
            d = -d;
        } else if (op == Op::Not) {
            d = d == 0 ? 1 : 0;
        }
    }
    return out;
}

Value Concatenate(Context& /*ctx*/, Value a, const Value& b) {
    if (a.IsError()) {
        return a;
    }
    if (b.IsError()) {
        return b;
    }
    if (a.type != b.type) {
        return Value::Fault(std::string("a list cannot mix ") + TypeName(a.type) + " and " +
                            TypeName(b.type));
    }
    if (a.size() + b.size() > kMaxListEntries) {
        return Value::Fault("list too long");
    }
    switch (a.type) {
        case Value::Type::Text:
            a.texts.insert(a.texts.end(), b.texts.begin(), b.texts.end());
            break;
        case Value::Type::Number:
            a.numbers.insert(a.numbers.end(), b.numbers.begin(), b.numbers.end());
            break;
        case Value::Type::Time:
            a.times.insert(a.times.end(), b.times.begin(), b.times.end());
            break;
        case Value::Type::Error:
            break;
    }
    return a;
}

}  // namespace notes::formula
