// The formula language's limits against hostile or runaway formulas.
// notes/formula/formula.h explains what happens past each of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace notes::formula {

constexpr std::size_t kMaxFormulaBytes = 65535;   // formula text, LMBCS
constexpr int kMaxDepth = 100;                    // nesting of the formula's tree
constexpr std::size_t kMaxListEntries = 65535;    // entries of one value
constexpr std::size_t kMaxTextBytes = 65535;      // one text entry, UTF-8
constexpr std::size_t kMaxValueBytes = 1 << 20;   // all entries of one value
constexpr std::size_t kMaxEvalBytes = 64u << 20;  // values produced by one evaluation, in total
constexpr std::uint64_t kMaxSteps = 1'000'000;    // evaluation steps of one evaluation

}  // namespace notes::formula
