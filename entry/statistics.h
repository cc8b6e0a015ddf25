// The pipeline's statistics under the facility "LMS": for each outcome kind
// ("Unknown", "Processed", "NoConfig", "NotInternal", "Sealed", "Signed",
// "GlobalFilter", "OtherServer", "Error") and "Total", one global statistic
// named by the kind and one per process named
// "Processes.<task display name>.<kind>" (LMBCS, at most 511 bytes).
#pragma once

#include "platform/types.h"

namespace zodo {

constexpr const char* kStatFacility = "LMS";

// Builds the ten per-process names into TaskState and creates all twenty
// statistics with value 0 (existing global ones keep their value).
void CreateStatistics();

// Deletes the ten per-process statistics (the global ones outlive unload).
void DeleteStatistics();

// Adds 1 to the per-process and global "Total", and to the statistics of
// the outcome's kind when it has one.
void CountOutcome(int outcome);

}  // namespace zodo
