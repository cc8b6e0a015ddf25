// Values of the formula language.
//
// A value is a list of one or more entries of a single type: number, text
// or time. A "single" value is a list of one entry; the empty text is the
// list of one empty text. An error value carries a message instead of
// entries; it flows through operators and @-functions until @IsError looks
// at it or it becomes the formula's result.
//
// Texts are UTF-8 inside the evaluator (the platform's LMBCS is translated
// at the edges). Times are counted in hundredths of a second from the start
// of Julian day 0, in UTC, the resolution of the platform's TIMEDATE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace notes::formula {

using Ticks = std::int64_t;  // hundredths of a second since Julian day 0, UTC

struct Value {
    enum class Type { Text, Number, Time, Error };

    Type type = Type::Text;
    std::vector<std::string> texts;  // Type::Text
    std::vector<double> numbers;     // Type::Number
    std::vector<Ticks> times;        // Type::Time
    std::string error;               // Type::Error: what went wrong
    // Type::Error: true when the error came from a fault of the evaluation
    // (wrong type, a limit, a division by zero), false when the formula
    // produced it on purpose with @Error.
    bool fault = false;
    // Type::Error: the platform status behind it (a look-up's "Entry not
    // found in index"), handed back with the raw error value; 0: none.
    std::uint16_t status = 0;
    // Type::Error: where in the formula the fault arose (character offset,
    // 1-based line and column), set by the innermost node that saw it.
    bool located = false;
    std::uint32_t where_offset = 0, where_line = 0, where_column = 0;

    static Value Text(std::string text);
    static Value TextList(std::vector<std::string> texts);
    static Value Number(double number);
    static Value NumberList(std::vector<double> numbers);
    static Value Time(Ticks ticks);
    static Value TimeList(std::vector<Ticks> times);
    static Value Fault(std::string message);
    static Value UserError(std::string message);
    static Value Bool(bool b) { return Number(b ? 1.0 : 0.0); }

    bool IsText() const { return type == Type::Text; }
    bool IsNumber() const { return type == Type::Number; }
    bool IsTime() const { return type == Type::Time; }
    bool IsError() const { return type == Type::Error; }

    // Number of entries (0 for an error).
    std::size_t size() const;
    // Bytes the value holds, for the evaluation's memory budget.
    std::size_t Footprint() const;
    // The formula language's truth: a number list is true when its first
    // entry is not 0; any other value is true.
    bool Truth() const;
};

// Names of the types for messages: "text", "number", "time", "error".
const char* TypeName(Value::Type type);

}  // namespace notes::formula
