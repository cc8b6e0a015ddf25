// The two logging switches: debug (show messages of every level) and
// database (also store each shown message as a log document).
//
// They are common to every server process of a partition, so they live in
// the shared state block (settings/shared_state.h) while the process is
// attached to it (BindLogSwitches); before and after that they live in one
// process-wide record, GetLogSwitches().
//
// Concurrency: written when notes.ini is read (LKeSigLogLevel), read by
// every server thread without a lock; the accessors read and write each
// switch atomically, so a reader sees either the old or the new value.
#pragma once

#include "platform/types.h"

namespace zodo {

struct LogSwitches {
    notes::WORD debug = 0;     // non-zero: messages of every level are shown
    notes::WORD database = 0;  // non-zero: shown messages are stored as log documents
};

// The switches in force for this process. The reference stays valid for the
// life of the process.
LogSwitches& GetLogSwitches();

bool IsDebugLogOn();
bool IsDatabaseLogOn();

// Makes the accessors read and write the two switches at `debug` and
// `database` (in the shared block); null for both goes back to the
// process-wide record, which first takes the values last seen there.
void BindLogSwitches(notes::WORD* debug, notes::WORD* database);

// LoadIniDetails: sets the switches from notes.ini LKeSigLogLevel (absent
// reads as 0).
void LoadIniDetails();

// Sets the switches from an LKeSigLogLevel value:
//   0 debug off, database off    2 debug on, database off
//   1 debug off, database on     3 debug on, database on
// Any other value leaves both switches as they are.
void SetLogLevel(int level);

}  // namespace zodo
