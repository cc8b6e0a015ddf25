// The pipeline's statistics under the facility "LMS": for each outcome kind
// ("Unknown", "Processed", "NoConfig", "NotInternal", "Sealed", "Signed",
// "GlobalFilter", "OtherServer", "Error") and "Total", one global statistic
// named by the kind and one per process named
// "Processes.<task display name>.<kind>" (LMBCS, at most 511 bytes).
//
// Per configuration: "Configurations.<name>.<kind>" and
// "Configurations.<name>.Total" for each configuration and sub-signature
// that applied to a message (their names as MAIL_SIG_CONFIGAPPLIED holds
// them), made when first counted. Time: "Time.LastMinute.Messages",
// "Time.LastMinute.MedianUs" and "Time.LastMinute.WorstUs", the hook's
// time per message over the minute before the latest message
// (entry/message_times.h), set at every message (at most once a second
// on a server busier than a thousand messages a minute).
#pragma once

#include <cstdint>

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

// Counts `outcome` for each name that the note's MAIL_SIG_CONFIGAPPLIED
// gained in this pass: its entries from `first_entry` on.
void CountConfigurations(notes::NOTEHANDLE note, notes::WORD first_entry, int outcome);

// Adds one message's time to the last minute's and sets the three time
// statistics (see above for how often).
void RecordMessageTime(std::uint64_t microseconds);

}  // namespace zodo
