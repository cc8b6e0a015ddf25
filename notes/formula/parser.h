// Builds a Program from a formula's text (UTF-8), or says where it fails.
#pragma once

#include <string>
#include <string_view>

#include "notes/formula/ast.h"
#include "platform/types.h"

namespace notes::formula {

struct CompileError {
    STATUS code = 0;  // ERR_FORMULA_SYNTAX and its kin (platform/status.h)
    std::string message;
    SourcePos where;
    std::uint32_t length = 0;  // characters of the offending text
};

// Returns true and fills `program`, or false and fills `error`.
bool Parse(std::string_view utf8, Program& program, CompileError& error);

}  // namespace notes::formula
