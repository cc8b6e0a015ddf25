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
// The decisions about the message itself (DecideMessage) are apart from
// the process's housekeeping around them (counting, cache refresh,
// statistics, time stamps), so that an administrator's tool runs exactly
// the hook's decisions on a scratch note with an observer
// (entry/observed_message.h) without touching the server's state.
//
// The message report: a note that carries the item $ZodoReport when it is
// stored (a host's mail service puts it there, see codec/message_report.h)
// gets the hook's report of the message in that item: outcome, reason,
// configurations, where each signature went, the modifier rules that
// fired, the time spent. Without the item nobody observes the message.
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

class PipelineObserver;

notes::STATUS PerformErizaVavnature(notes::NOTEHANDLE note);

// One message's run through the hook's decisions.
struct MessageRun {
    notes::DBHANDLE db{};                  // the open configuration database
    notes::NOTEHANDLE note{};              // the mail
    SignatureCache* cache = nullptr;       // the cache the decisions use; null: none (Error)
    PipelineObserver* observer = nullptr;  // null: nobody listens (the mail hook)
    const char* reason = nullptr;          // set with the outcome: why it is not Processed
    bool marked = false;                   // this run wrote the processed marker
};

// The hook's decisions on `run.note`, in order: the processed marker (a
// marked note is skipped, any other is marked), the cache, automatic mail
// (auto-replies and reports: GlobalFilter with the reason, unless the
// server configuration's SignAutomaticMail is on), the global filter, the sender check, then
// PERFORMERIZAVAVNATUTE. The outcome; its reason (static text, null for Processed) in `run.reason`.
// The observer, if any, hears every decision but not the outcome: the caller reports it with the
// time it measured. Exceptions from the filter and the sender check reach the caller; those of
// PERFORMERIZAVAVNATUTE are outcome 99.
MessageOutcome DecideMessage(MessageRun& run);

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
// note is left alone). With `marker`, the name of the marker item found
// (static text; null when none, or after an internal error); with
// `forged`, the name of a marker item removed for want of a valid proof.
bool HasEmailBeenProcessed(notes::DBHANDLE db, notes::NOTEHANDLE note,
                           const char** marker = nullptr, const char** forged = nullptr);

// Makes the proof of the note's LKeSigProcessed anew, for the sender and
// Message-ID the message leaves with (a modifier may have changed them).
void RenewMarkerProof(notes::NOTEHANDLE note);

// Signed/sealed tests, the text-only test, configuration search and body
// processing, with the run's cache and observer (the context carries the
// observer to the body step). Sets `run.reason` with the outcome.
MessageOutcome PERFORMERIZAVAVNATUTE(MessageRun& run, const std::string& sender,
                                     LookupContext* context);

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
