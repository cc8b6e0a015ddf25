// Stage 2: the signatures of a user's log written into the profile
// documents of the user's mail file, where the mail clients read them;
// and the removal of a local signature.
//
// Profiles (one note each, no profile user name):
//   "iNotesProfile"    HTMLSignature (the web client's HTML signature),
//                      SignatureType ("2" rich text, RichTextDWA852; else "1")
//   "CalendarProfile"  Signature_Rich (the Notes client's rich-text
//                      signature), Signature_1 (the plain text),
//                      EnableSignature "1" and SignatureOption "3" (unless
//                      the run disabled setting them: -d, LKDisableSetSignature)
// Each profile is written in one update, so a mail client never reads a
// profile with half of the new signature.
//
// A user leaves the stage-2 view once handled (ProcStage is cleared),
// whether the write worked or not: a failure marks the log in error, and
// the next check run generates the user again.
#pragma once

#include "localsig/local_config.h"
#include "localsig/local_run.h"

namespace zodo {

// ProcessStage2View: every user log of view `UserLog_Stage2`.
void ProcessStage2View(LocalRun& run);

// DoUserStage2 for one user log (note id `log_id`).
void DoUserStage2(LocalRun& run, notes::NOTEID log_id);

// DeleteHTMLSignature: removes the local signature of the state's user
// (state.user, run time set). True when every removal worked and the log
// document is gone.
bool DeleteHTMLSignature(LocalRun& run, LocalConfigState& state);

}  // namespace zodo
