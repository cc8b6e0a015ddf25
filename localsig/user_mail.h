// The mails a user gets about their local signature:
//   - the installation mail of a client before 8.5 (SendPre85Email,
//     kInstallationMail), and the rich-text update notification
//     (kRichTextUpdateMail): a memo built from the configuration database's
//     "memo" form, with the user configuration's message (its template tags
//     expanded against the user's log document) in `InstallMessage`;
//   - the update notification after stage 2 wrote the signatures
//     (SendPost85Notification): an HTML mail through the report mail.
// Each goes to the user's Internet address when the directory has one,
// else to the user's name.
#pragma once

#include "localsig/local_config.h"
#include "localsig/local_run.h"

namespace zodo {

enum UserMailKind { kInstallationMail, kRichTextUpdateMail };

// True when the mail was handed to the router. Run-log lines go into the
// state's log document.
bool SendPre85Email(LocalRun& run, LocalConfigState& state, UserMailKind kind);

bool SendPost85Notification(LocalRun& run, LocalConfigState& state);

}  // namespace zodo
