// TaskState: what this process knows about itself as a server task.
//
// One record per process, not shared with other processes. Entry code fills
// it in as the library learns which task it runs in; everything else only
// reads it. The record lives as long as the process; GetTaskState() hands
// out a reference that stays valid for that long.
//
// Concurrency: the flags are bytes written by the entry code (one thread,
// at load, initialisation and unload) and read by any server thread.
// Readers that may race with those writes go through the accessors below,
// which read and write them atomically.
//
// BUGS: only `notInitialised` is maintained so far; the other fields are in
// place for the entry code and stay zero until it fills them.
#pragma once

#include "platform/types.h"

namespace zodo {

struct TaskState {
    // 1 until the deferred initialisation has run; LogLine falls back to
    // standard output while it is set.
    notes::BYTE notInitialised = 1;
    notes::BYTE routerOnly = 0;      // notes.ini LKRouterOnly is "y" or "Y"
    notes::BYTE entryRegisters = 0;  // the current entry registers hooks
    notes::BYTE createdShared = 0;   // this process created the shared block
    char taskName[512] = {};         // the task's display name, or the process name
    char processName[512] = {};      // executable base name, lower case, leading "n" removed
    char statisticNames[11][512] = {};
};

// The process's record.
TaskState& GetTaskState();

// Atomic access to the notInitialised flag.
bool IsNotInitialised();
void SetNotInitialised(bool value);

}  // namespace zodo
