// One user's local signature: generated into the user's log document, and
// from there (stage 2, localsig/profile_writer.h) into the mail file.
//
// ProcessUserLocalSignature runs the whole generation for one user whose
// log document exists: it clears the last run's results, opens the mail
// file and the user configuration that applies (the one the log names),
// decides the client generation and then
//   8.5 and later (type 2): the rich-text, HTML and plain-text signatures
//     go into the log (`RTSig`, `HTMLSignature` with its checksum in
//     `CRCCheck`, `SignatureBlackberry`) and the log is handed to stage 2
//     (`ProcStage` "1"), unless the user configuration is in test mode;
//   before 8.5 (type 1): the same HTML (pictures by file name) and plain
//     text, and the signature is mailed to the user to install.
// Every step writes its line into the run log; a failure marks the log in
// error, so that the next check run regenerates the user.
//
// The listener of the run hears the user's outcome: pending (stage 2 will
// write it), test mode, mailed, skipped or failed.
#pragma once

#include <string>

#include "localsig/local_config.h"
#include "localsig/local_run.h"
#include "localsig/signature_render.h"

namespace zodo {

// The largest text that goes into one profile or log item.
constexpr std::size_t kMaxSignatureItemBytes = 60000;

// The user's HTML signature as profiles and checksums take it: rendered,
// pictures inlined as data: URLs as far as they fit one item.
bool RenderHtmlSignature(LocalRun& run, const std::string& user, const std::string& signature,
                         RenderedSignature& html, std::string* why = nullptr);

void ProcessUserLocalSignature(LocalRun& run, LocalConfigState& state);

}  // namespace zodo
