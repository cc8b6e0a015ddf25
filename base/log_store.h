// Where LogLine sends a shown message besides the console: the error mail
// to the administrators (level 1) and the log document (database switch).
//
// Log documents go to a database of their own, notes.ini LKZodoLogDB
// (default zodolog.nsf, made when it is missing), never into the
// configuration database: the debug level writes thousands of lines per
// message, and the configuration database is what every message reads.
// Retention (a deliberate limit): the log database keeps at most
// notes.ini LKZodoLogMaxDocs documents (default kDefaultLogMaxDocs); the
// oldest go first. The count is checked at a process's first log document
// and then after every tenth of the limit written, so the database may
// briefly hold that tenth more.
//
// Error mail goes to the text item `ErrorRecipients` of the configuration
// database's profile document "AdminProfile" (no user), as one single
// routing entry, through mail.box. Mail that the add-in sends passes its
// own mailbox hook on the same thread, where the platform's recursion
// guard skips the add-in, so an error mail never triggers itself.
//
// Storm guard (a deliberate limit): one process mails one cause at most once
// per kErrorMailQuietSeconds. The cause is what the message says, not how it
// reads this time: the format text of the LogLine call and its status, so a
// failing look-up whose text changes every time (a time stamp, a count, a
// name in it) still costs its console line, not a mail per message. When a
// cause is mailed again after messages of it were held back, the console
// says how many ("Error mail: N more message(s) of this kind were not
// mailed..."). The recipients are read at most once per
// kRecipientsCacheSeconds.
//
// Every failure is reported on standard output with the
// "RIZAVAV-INTERNALERROR-" prefix, never through LogLine; nothing here
// throws.
#pragma once

#include <string>

#include "platform/types.h"

namespace zodo {

constexpr const char* kAdminProfile = "AdminProfile";
constexpr int kErrorMailQuietSeconds = 600;
constexpr int kRecipientsCacheSeconds = 60;
constexpr const char* kDefaultLogDatabase = "zodolog.nsf";
constexpr unsigned long kDefaultLogMaxDocs = 10000;

// The storm guard's key for a LogLine call: its format text and status.
std::string ErrorMailCause(const char* format, notes::STATUS status);

// Sends the error mail for `message` (LMBCS) unless the storm guard holds
// it back (by `cause`, ErrorMailCause; empty: the message text itself) or
// no recipients are configured.
void EmailLogMessage(notes::DBHANDLE db, const char* server_name, const char* message,
                     notes::STATUS status, const std::string& cause = {});

// The level-1 path of LogLine: opens the configuration database and sends
// the error mail. A configuration database that does not exist means no
// recipients (silently); another failure to open it prints "Failed to open
// zodo database for MailLog" on the console, once per quiet period.
void MailLevelOneMessage(const char* lmbcs_message, notes::STATUS status,
                         const std::string& cause = {});

// Stores a log document in the log database: Form "Log", MAIL_SIG_SERVER,
// msg "Dori Varazeded-<message>:<status text>", ErrorCode; then applies
// the retention (above).
void WriteLogDocument(const char* native_message, notes::STATUS status);

// Deletes the oldest documents of the open log database `db` until at most
// `keep` are left; the number deleted.
unsigned long TrimLogDatabase(notes::DBHANDLE db, unsigned long keep);

// Forgets the storm guard's memory, the cached recipients and the count of
// log documents written since the last retention check (tests).
void ResetErrorMailState();

// Ends the quiet period of `cause` (ErrorMailCause) now, keeping its
// held-back count, as if kErrorMailQuietSeconds had passed (tests).
void EndErrorMailQuietPeriod(const std::string& cause);

}  // namespace zodo
