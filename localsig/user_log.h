// The user log document: one document of form "UserLog" per user with a
// local signature, in the configuration database (view `UserLog`, keyed by
// the user's name). It records which user configuration applies
// (`ConfigName`), what was generated (`HTMLSignature`, `SignatureBlackberry`,
// `RTSig`, `CRCCheck`, ...), the run log of the last generation (`Log_2`)
// and whether it ended in error (`InError_2`).
//
// Run log lines (AddToLog): "MM/DD/YYYY HH:MM:SS--M:text" (M: message,
// W: warning, E: error), appended to `Log_2` in memory; SaveUserLog writes
// the document. A generation saves the log at the points where it would
// matter after a crash (the set-up, the configuration, the end), not after
// every line: ten thousand users times fifteen lines is a lot of writes
// for nothing.
//
// Names are LMBCS where they go to the platform (keys), Unicode elsewhere.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>

#include "platform/guards.h"
#include "platform/types.h"

namespace zodo {

class RunReport;

enum LogLineType { kLogMessage = 1, kLogWarning = 2, kLogError = 3 };

// Generation reasons, stored with the run.
enum GenerationReason : std::uint32_t {
    kReasonUnknown = 0,
    kReasonForced = 1,
    kReasonCrc = 2,
    kReasonNewUser = 3,
    kReasonInError = 4,
    kReasonTypeChanged = 5,
    kReasonGroupChanged = 6,
    kReasonLeftTestMode = 7,
};

// The run-log text of a reason (reason 2 with both checksums).
std::string ReasonText(std::uint32_t reason, std::uint32_t stored, std::uint32_t calculated);

// Opens the user's log document (view `UserLog`, key `user`, LMBCS) into
// `log`. False, logged "GetConfigDocumentForUser:Failed to get user %s.",
// when there is none.
bool GetConfigDocumentForUser(notes::DBHANDLE db, const std::string& user, notes::NoteGuard& log);

// Creates the user's log document when there is none (ConfigName copied
// from `user_config`, UserName as a summary text). True when it was created
// now, or exists and `generate` is set.
bool ProcessNewUser(notes::DBHANDLE db, notes::NOTEHANDLE user_config, const std::string& user,
                    bool generate);

// Clears the results of the last generation and stamps the run time;
// saves the document.
void SetUpLog(notes::NOTEHANDLE log, const notes::TIMEDATE& run_time);

// Appends one run-log line (`text` native, UTF-8).
void AddToLog(notes::NOTEHANDLE log, const std::string& text, int type = kLogMessage);

// InError_2 "N" (ok) or "Y", LastRun_2 now; saves the document.
void SetLogInError(notes::NOTEHANDLE log, bool ok);

// Writes the document; false (level 1) when it cannot.
bool SaveUserLog(notes::NOTEHANDLE log);

// Any of InError_1, InError_2, InError_B contains "Y".
bool IsUserConfigInError(notes::NOTEHANDLE log);

// Adds the user's error lines (client, server, handheld) to a group run's
// report.
void ReportUserLogDocument(notes::DBHANDLE db, const std::string& user, RunReport& report);

// Removes every `$FILE` attachment of the log document, their objects
// with them.
void RemoveAllAttachments(notes::NOTEHANDLE log);

}  // namespace zodo
