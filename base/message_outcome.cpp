/*
 * Maps each MessageOutcome code to the statistic kind name it is counted under.
 */
#include "base/message_outcome.h"

namespace zodo {

const char* OutcomeName(int outcome) {
    switch (outcome) {
        case OutcomeUnknown:
            return "Unknown";
        case OutcomeProcessed:
            return "Processed";
        case OutcomeNoConfig:
            return "NoConfig";
        case OutcomeNotInternal:
            return "NotInternal";
        case OutcomeSealed:
            return "Sealed";
        case OutcomeSigned:
            return "Signed";
        case OutcomeGlobalFilter:
            return "GlobalFilter";
        case OutcomeOtherServer:
            return "OtherServer";
        case OutcomeNotSignable:
            return "NotSignable";
        case OutcomeError:
            return "Error";
        // Any int that is not an enumerator, such as 9 or 98, yields null, so a caller must test
        // before using the name.
        default:
            return nullptr;
    }
}

}  // namespace zodo
