// The two logging switches: debug (show messages of every level) and
// database (also store each shown message as a log document).
//
// They are common to every server process of a partition, so they belong
// in the shared state block; until that block exists they live in one
// process-wide record. Everything reaches them through GetLogSwitches() and
// the accessors below, so moving them changes this file's implementation
// only.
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

// Sets the switches from an LKeSigLogLevel value:
//   0 debug off, database off    2 debug on, database off
//   1 debug off, database on     3 debug on, database on
// Any other value leaves both switches as they are.
void SetLogLevel(int level);

}  // namespace zodo
