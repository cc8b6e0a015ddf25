// The @-function table.
//
// Each entry names a function (upper case, without "@"), its argument
// counts, where keyword arguments ([CN], [DESCENDING]) may stand, and its
// implementation. The parser checks name, count and keywords, so an
// evaluation never meets an unknown function or a wrong count.
//
// Functions marked Lazy get their arguments unevaluated; the evaluator
// runs them itself (@If, @Do, @Return, @IsAvailable, @IsUnavailable and
// the loops @For, @While, @DoWhile).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notes/formula/ast.h"
#include "notes/formula/value.h"

namespace notes::formula {

class Context;

struct Call {
    Context& ctx;
    const Node& node;
    std::vector<Value>& args;
};

using FunctionImpl = Value (*)(Call& call);

struct FunctionSpec {
    const char* name;  // upper case, without '@'
    int min_args;
    int max_args;  // -1: any number
    FunctionImpl impl;
    bool lazy = false;
    bool takes_errors = false;              // sees error arguments instead of passing them on
    int keyword_from = -1;                  // first argument index that may be a keyword
    const char* const* keywords = nullptr;  // allowed keywords (upper case, with brackets)
    bool field_name_arg = false;            // argument 0 must be a field name as written
    bool keyword_lists = false;             // keywords may be joined: [A]:[B]
};

// ENVIRONMENT name := value, @Environment(name; value), @SetEnvironment:
// sets notes.ini's "$name" to the first entry of the text `value`.
// Returns `value`, or the fault that kept it from being written (a view
// formula, not text, a name or value that can't stand in notes.ini).
Value SetEnvironmentVariable(Context& ctx, const std::string& name, const Value& value);

// The entry for `name` (any case, without '@'), or nullptr.
const FunctionSpec* FindFunction(std::string_view name);

// Every entry, for the documentation check in the tests.
const std::vector<FunctionSpec>& AllFunctions();

// The implementations, grouped by file.
namespace fn {
// functions_text.cpp
Value Contains(Call&);
Value Begins(Call&);
Value Ends(Call&);
Value Like(Call&);
Value Matches(Call&);
Value Left(Call&);
Value Right(Call&);
Value LeftBack(Call&);
Value RightBack(Call&);
Value Middle(Call&);
Value Length(Call&);
Value Trim(Call&);
Value UpperCase(Call&);
Value LowerCase(Call&);
Value ProperCase(Call&);
Value ReplaceSubstring(Call&);
Value Word(Call&);
Value NewLine(Call&);
Value Char(Call&);
Value Text(Call&);
Value TextToNumber(Call&);
Value ToNumber(Call&);
Value Implode(Call&);
Value Explode(Call&);
// functions_list.cpp
Value IsMember(Call&);
Value IsNotMember(Call&);
Value Elements(Call&);
Value Subset(Call&);
Value Member(Call&);
Value Replace(Call&);
Value Unique(Call&);
Value Sort(Call&);
Value Select(Call&);
Value Min(Call&);
Value Max(Call&);
Value Sum(Call&);
Value Abs(Call&);
Value Round(Call&);
// functions_time.cpp
Value Now(Call&);
Value Today(Call&);
Value Yesterday(Call&);
Value Tomorrow(Call&);
Value Date(Call&);
Value Year(Call&);
Value Month(Call&);
Value Day(Call&);
Value Hour(Call&);
Value Minute(Call&);
Value Second(Call&);
Value Weekday(Call&);
Value Adjust(Call&);
// functions_misc.cpp
Value True(Call&);
Value False(Call&);
Value IsText(Call&);
Value IsNumber(Call&);
Value IsTime(Call&);
Value Error(Call&);
Value IsError(Call&);
Value Domain(Call&);
Value GetField(Call&);
Value SetField(Call&);
Value DeleteDocument(Call&);
Value Name(Call&);
// functions_note.cpp
Value Created(Call&);
Value Modified(Call&);
Value Attachments(Call&);
Value IsResponseDoc(Call&);
Value UserName(Call&);
Value UserNamesList(Call&);
Value Environment(Call&);
Value SetEnvironment(Call&);
// functions_db.cpp
Value DbLookup(Call&);
Value DbColumn(Call&);
}  // namespace fn

}  // namespace notes::formula
