// MessageOutcome: what happened to one message in the mailbox hook, and the
// statistic kind it is counted under. The codes are the ones administrators
// see in reports; never renumber them.
#pragma once

namespace zodo {

enum MessageOutcome : int {
    OutcomeUnknown = 0,
    OutcomeProcessed = 1,
    OutcomeNoConfig = 2,
    OutcomeNotInternal = 3,
    OutcomeSealed = 4,
    OutcomeSigned = 5,
    OutcomeGlobalFilter = 6,
    OutcomeOtherServer = 7,
    // A configuration applied, but the message could not take a signature:
    // no text part the user wrote, or its text inside signed content, in an
    // unknown charset or in bytes its charset does not define. The message
    // goes on as it came; a console line names the reason.
    OutcomeNotSignable = 8,
    OutcomeError = 99,
};

// The statistic kind of a code ("Processed", "NoConfig", ...); null for a
// code outside the table.
const char* OutcomeName(int outcome);

}  // namespace zodo
