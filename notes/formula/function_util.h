// Small helpers shared by the @-function files.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "notes/formula/evaluator.h"
#include "notes/formula/functions.h"

namespace notes::formula {

inline Value ArgFault(const Call& c, std::size_t i, const char* wanted) {
    return Value::Fault(c.node.name + ": argument " + std::to_string(i + 1) + " must be " + wanted +
                        ", not " + TypeName(c.args[i].type));
}

// nullopt when argument i has the type; else the fault to return.
inline std::optional<Value> Want(const Call& c, std::size_t i, Value::Type type) {
    if (c.args[i].type == type) {
        return std::nullopt;
    }
    const char* wanted = type == Value::Type::Text     ? "text"
                         : type == Value::Type::Number ? "a number"
                                                       : "a time";
    return ArgFault(c, i, wanted);
}

// A whole number from the first entry of a number argument, clamped to
// ±2^31 so that it can index and count.
inline long long IntArg(const Call& c, std::size_t i) {
    double d = c.args[i].numbers.front();
    if (!(d == d)) {
        return 0;
    }
    if (d > 2147483647.0)
        d = 2147483647.0;
    if (d < -2147483648.0)
        d = -2147483648.0;
    return static_cast<long long>(d);
}

// Applies f to each text entry of v.
template <typename F>
Value MapTexts(const Value& v, F f) {
    Value out;
    out.type = Value::Type::Text;
    out.texts.reserve(v.texts.size());
    for (const auto& t : v.texts) {
        out.texts.push_back(f(t));
    }
    return out;
}

#define FORMULA_WANT(call, index, type)                           \
    do {                                                          \
        if (auto fault_ = Want(call, index, Value::Type::type)) { \
            return std::move(*fault_);                            \
        }                                                         \
    } while (0)

}  // namespace notes::formula
