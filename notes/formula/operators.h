// The operators with the formula language's list semantics.
//
// Pairwise: entry i of the result combines entry i of each operand; the
// shorter operand is padded with its last entry. Comparisons answer one
// number: 1 when any pair compares true. Permuted comparisons ("*=") try
// every entry of one side against every entry of the other.
#pragma once

#include "notes/formula/ast.h"
#include "notes/formula/value.h"

namespace notes::formula {

class Context;

Value ApplyBinary(Context& ctx, Op op, bool permuted, const Value& a, const Value& b);
Value ApplyUnary(Context& ctx, Op op, const Value& a);
// a : b
Value Concatenate(Context& ctx, Value a, const Value& b);

}  // namespace notes::formula
