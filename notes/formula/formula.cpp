#include "notes/formula/formula.h"

#include "codec/lmbcs.h"
#include "notes/formula/limits.h"
#include "notes/formula/text_util.h"
#include "notes/formula/time_value.h"
#include "platform/status.h"

namespace notes::formula {

std::shared_ptr<const Formula> Formula::Compile(std::string_view utf8, CompileError* error,
                                                bool checked) {
    CompileError local;
    CompileError& err = error != nullptr ? *error : local;
    err = CompileError{};
    if (!checked && utf8.size() > kMaxFormulaBytes) {
        err.code = ERR_FORMULA_TOO_COMPLEX;
        err.message = "the formula is longer than 65535 bytes";
        return nullptr;
    }
    auto formula = std::make_shared<Formula>();
    if (!Parse(utf8, formula->program_, err)) {
        return nullptr;
    }
    formula->text_length_ = utf8.size();
    return formula;
}

std::shared_ptr<const Formula> Formula::CompileLmbcs(std::string_view lmbcs, CompileError* error) {
    if (lmbcs.size() > kMaxFormulaBytes) {
        if (error != nullptr) {
            *error = CompileError{};
            error->code = ERR_FORMULA_TOO_COMPLEX;
            error->message = "the formula is longer than 65535 bytes";
        }
        return nullptr;
    }
    // Translation may lengthen the text; the limit holds for what was given.
    return Compile(codec::LmbcsToUtf8(lmbcs), error, /*checked=*/true);
}

Outcome Formula::Evaluate(FieldSource& source, const Environment& env) const {
    return formula::Evaluate(program_, source, env);
}

namespace {

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\0':
                out += "\\n";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

template <typename T, typename F>
std::string Join(const std::vector<T>& items, F show) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += " : ";
        out += show(items[i]);
    }
    return out;
}

}  // namespace

std::string Describe(const Value& v) {
    switch (v.type) {
        case Value::Type::Text:
            return "text list: " + Join(v.texts, Quote);
        case Value::Type::Number:
            return std::string(v.size() == 1 ? "number: " : "number list: ") +
                   Join(v.numbers, FormatNumber);
        case Value::Type::Time:
            return std::string(v.size() == 1 ? "time: " : "time list: ") +
                   Join(v.times, FormatTime);
        case Value::Type::Error:
            return "error: " + v.error;
    }
    return "?";
}

}  // namespace notes::formula
