// The hook's decisions on one message, for an administrator's tool that
// links the engine (`zodo explain`): the very DecideMessage the mailbox hook
// runs (entry/pipeline.h), with an observer, and without the server
// process's housekeeping around it.
//
// What the run uses: the configuration database of the data directory
// (read), this server's configuration document (else the one for all
// servers) loaded into this process only, and a signature cache of its own,
// built for this run (so group answers are fresh, not what a running
// server has cached). What it changes: the note it is given (the marker,
// the stamps, the body), and the database that holds that note; hand it a
// scratch copy. It counts nothing, refreshes no shared cache, writes no
// server document and touches no shared state.
//
// Must not run in a process that loaded libzodo.so: the engine linked into
// the tool is a second copy of the add-in.
#pragma once

#include "base/message_outcome.h"
#include "platform/types.h"

namespace zodo {

class PipelineObserver;

// Runs the decisions on `note`; `observer` hears each of them and, last,
// the outcome with its reason and the time spent (`*outcome` gets it too).
// NOERROR, or the status of opening the configuration database (nothing
// ran, nothing was heard).
notes::STATUS ObserveMessage(notes::NOTEHANDLE note, PipelineObserver& observer,
                             MessageOutcome* outcome);

}  // namespace zodo
