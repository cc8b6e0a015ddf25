// The mailbox hook's per-message pipeline.
//
// PerformErizaVavnature(note) runs for one note the server is about to
// store in mail.box (or, in Router Only mode, that the router has just
// opened there): counts it in, refreshes the cache when allowed, opens the
// configuration database, skips a note that carries the processed marker
// (and marks any other), filters, checks the sender, searches the
// configurations, hands the body to the body processing, counts the
// outcome under "LMS" and stamps the processing times. It always returns
// 725 (ERR_EM_CONTINUE) so that the server stores the note; a failure
// leaves the note's body as it was.
//
// Threads: any number of server threads at once. A cache rebuild happens
// only in a message that is alone in the process (see
// config/cache_lifetime.h).
#pragma once

#include <string>

#include "base/message_outcome.h"
#include "entry/pipeline_callouts.h"
#include "platform/types.h"

namespace zodo {

notes::STATUS PerformErizaVavnature(notes::NOTEHANDLE note);

// Counts the message in (ActiveMessageCount) and, when it is alone,
// refreshes the cache; a reload request item (LKReloadCache) with other
// messages in progress is dropped with the "please try again" line. The
// caller counts the message out.
void EnterMessageProcessing(notes::NOTEHANDLE note);

// true when the note carries LKeSigProcessed, X_LKeSigProcessed or
// X$5FLkZodoProcessed: with no marker key, any value; with one, only a
// value whose proof verifies (settings/processed_marker.h), a marker
// without it being deleted from the note. Otherwise writes LKeSigProcessed
// (with the proof when there is a key), MAIL_SIG_VERSION, MAIL_SIG_PROCESS,
// MAIL_SIG_SERVER and returns false. An internal error answers true (the
// note is left alone).
bool HasEmailBeenProcessed(notes::DBHANDLE db, notes::NOTEHANDLE note);

// Makes the proof of the note's LKeSigProcessed anew, for the sender and
// Message-ID the message leaves with (a modifier may have changed them).
void RenewMarkerProof(notes::NOTEHANDLE note);

// Signed/sealed tests, configuration search and body processing.
MessageOutcome PERFORMERIZAVAVNATUTE(notes::DBHANDLE db, notes::NOTEHANDLE note,
                                     const std::string& sender, LookupContext* context);

// "%s:%s(%s):%d-%d-%d   %d:%d:%d.%02d" of marker, server, process and the
// local calendar fields of `time`.
std::string FormatProcessingTime(const char* marker, const char* server, const char* process,
                                 const notes::TIMEDATE& time);

// Appends the "S:" and "E:" entries to MAIL_SIG_TIME when the server
// configuration's TimeStampEmails is on.
void StampProcessingTimes(notes::NOTEHANDLE note, const notes::TIMEDATE& start,
                          const notes::TIMEDATE& end);

// Test hook: a function run inside PERFORMERIZAVAVNATUTE's guarded section
// (null: none), so that tests can throw from the middle of the pipeline.
using PipelineProbe = void (*)(notes::NOTEHANDLE note);
void SetPipelineProbe(PipelineProbe probe);

}  // namespace zodo
