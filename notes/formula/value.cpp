#include "notes/formula/value.h"

#include <utility>

namespace notes::formula {

Value Value::Text(std::string text) {
    Value v;
    v.type = Type::Text;
    v.texts.push_back(std::move(text));
    return v;
}

Value Value::TextList(std::vector<std::string> texts) {
    Value v;
    v.type = Type::Text;
    v.texts = std::move(texts);
    if (v.texts.empty()) {
        v.texts.emplace_back();
    }
    return v;
}

Value Value::Number(double number) {
    Value v;
    v.type = Type::Number;
    v.numbers.push_back(number);
    return v;
}

Value Value::NumberList(std::vector<double> numbers) {
    Value v;
    v.type = Type::Number;
    v.numbers = std::move(numbers);
    if (v.numbers.empty()) {
        v.numbers.push_back(0.0);
    }
    return v;
}

Value Value::Time(Ticks ticks) {
    Value v;
    v.type = Type::Time;
    v.times.push_back(ticks);
    return v;
}

Value Value::TimeList(std::vector<Ticks> times) {
    Value v;
    v.type = Type::Time;
    v.times = std::move(times);
    if (v.times.empty()) {
        v.times.push_back(0);
    }
    return v;
}

Value Value::Fault(std::string message) {
    Value v;
    v.type = Type::Error;
    v.error = std::move(message);
    v.fault = true;
    return v;
}

Value Value::UserError(std::string message) {
    Value v;
    v.type = Type::Error;
    v.error = std::move(message);
    v.fault = false;
    return v;
}

std::size_t Value::size() const {
    switch (type) {
        case Type::Text:
            return texts.size();
        case Type::Number:
            return numbers.size();
        case Type::Time:
            return times.size();
        case Type::Error:
            return 0;
    }
    return 0;
}

std::size_t Value::Footprint() const {
    std::size_t bytes = sizeof(Value) + error.size();
    for (const auto& t : texts) {
        bytes += t.size() + sizeof(std::string);
    }
    bytes += numbers.size() * sizeof(double) + times.size() * sizeof(Ticks);
    return bytes;
}

bool Value::Truth() const {
    if (type == Type::Number) {
        return numbers.empty() || numbers.front() != 0.0;
    }
    return true;
}

const char* TypeName(Value::Type type) {
    switch (type) {
        case Value::Type::Text:
            return "text";
        case Value::Type::Number:
            return "number";
        case Value::Type::Time:
            return "time";
        case Value::Type::Error:
            return "error";
    }
    return "?";
}

}  // namespace notes::formula
