/*
 * Names the per-user outcomes for tool output and holds the two process-wide run options as
 * atomics. The command sets them and the walk steps read them; once set they stay true until
 * ResetRunOptions.
 */
#include "localsig/local_run.h"

#include <atomic>

namespace zodo {

namespace {

std::atomic<bool> signature_set_disabled{false};
std::atomic<bool> home_server_only{false};

}  // namespace

const char* LocalOutcomeName(LocalOutcome outcome) {
    switch (outcome) {
        case LocalOutcome::kWritten:
            return "written";
        case LocalOutcome::kUnchanged:
            return "unchanged";
        case LocalOutcome::kSkipped:
            return "skipped";
        case LocalOutcome::kFailed:
            return "failed";
        case LocalOutcome::kMailed:
            return "mailed";
        case LocalOutcome::kTestMode:
            return "test mode";
        case LocalOutcome::kPending:
            return "generated";
        case LocalOutcome::kRemoved:
            return "removed";
    }
    // Reached only for a value outside the enumeration, since every listed case returns.
    return "?";
}

void SetSignatureSetDisabled() {
    signature_set_disabled = true;
}
bool SignatureSetDisabled() {
    return signature_set_disabled;
}
void SetHomeServerOnly() {
    home_server_only = true;
}
bool HomeServerOnly() {
    return home_server_only;
}
void ResetRunOptions() {
    signature_set_disabled = false;
    home_server_only = false;
}

}  // namespace zodo
