// What one local-signature command works with, and what it tells a
// listener about each user.
//
// LocalRun is built by the command (localsig/local_command.h) and handed to
// every step of the walk: the open configuration database, the signature
// cache the command built for itself (never the process's: a server task's
// router threads keep theirs while the command runs), the run's LDAP
// connections, the listener, and the options of the command line.
//
// Run options (signature-set disabled, home-server only) are process-wide:
// once a command set one it stays set for the life of the process, as the
// console's operators know it.
//
// A LocalRun belongs to the one thread that runs the command.
#pragma once

#include <unicode/unistr.h>

#include <map>
#include <string>

#include "platform/types.h"

namespace zodo {

class LDAPLookup;
class SignatureCache;

// What became of one user.
enum class LocalOutcome {
    kWritten,    // the signatures are in the user's mail file
    kUnchanged,  // the change check found nothing to do
    kSkipped,    // not handled here (another home server, no user record, ...)
    kFailed,     // tried and failed; the user's log says why
    kMailed,     // a client before 8.5: the signature went out by mail
    kTestMode,   // generated into the user log only (test mode)
    kPending,    // generated; the profiles are written by the stage-2 step
    kRemoved,    // the local signature was removed
};

// "written", "unchanged", ... for tool output.
const char* LocalOutcomeName(LocalOutcome outcome);

// Hears each user's outcome once per decision (a user handled twice in one
// command is heard twice). `detail` says why, in words, or is empty.
class LocalSignatureObserver {
  public:
    virtual ~LocalSignatureObserver() = default;
    virtual void UserDone(const icu::UnicodeString& user, LocalOutcome outcome,
                          const std::string& detail) = 0;
};

struct LocalRun {
    notes::DBHANDLE db{};                        // the configuration database
    SignatureCache* cache = nullptr;             // the command's own cache
    LDAPLookup* ldap = nullptr;                  // the run's LDAP connections (may be null)
    LocalSignatureObserver* observer = nullptr;  // may be null
    const char* version = "";                    // the add-in's version text (MAIL_SIG_VERSION)
    // The user configuration documents by ConfigName (upper-cased), read
    // once per command: a user's log names the one that applies.
    std::map<icu::UnicodeString, notes::NOTEID> user_configs;
    bool user_configs_read = false;

    void Tell(const icu::UnicodeString& user, LocalOutcome outcome,
              const std::string& detail = {}) const {
        if (observer != nullptr) {
            observer->UserDone(user, outcome, detail);
        }
    }
};

// The run options.
void SetSignatureSetDisabled();
bool SignatureSetDisabled();
void SetHomeServerOnly();
bool HomeServerOnly();
// Clears both (tests run several commands in one process).
void ResetRunOptions();

}  // namespace zodo
