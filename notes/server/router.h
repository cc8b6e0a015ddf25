// The router's delivery: takes the mail waiting in mail.box and writes each
// message as an RFC 822 file into the data directory's outbound folder,
// where a user or a test reads what would have been sent.
//
// One pass (RouteMailbox) handles the documents of mail.box in note-id
// order. For each: open it (which raises EM_NSFNOTEOPEN, as the real
// router's open does), export it (notes/mime/mail_export.h), write
// outbound/<noteid>-<UNID>.eml atomically (a temporary file in the same
// folder, flushed, then renamed over the final name), then delete the note
// from mail.box (which raises the mailbox notification with
// UPDATE_DELETED). Delivered mail leaves mail.box rather than staying
// marked: a mailbox that only grows would slow every later pass and every
// handler that looks at it.
//
// Nothing is lost: a note that can't be opened or exported, or whose file
// can't be written, stays in mail.box untouched and is listed in
// `failures`; the pass goes on with the next one. When the file was
// written but the delete failed, the note is listed as a failure too and
// the next pass writes the same file again under the same name (the same
// bytes, unless a handler changed the note meanwhile), so a message never
// appears twice under two names.
//
// Passes are serialised within the process. Two processes routing the same
// mailbox at once may both write a message's file (same name, same
// content); the second delete finds the note gone and counts it as
// delivered by the other.
//
// BUGS: no recipients are resolved and nothing leaves the machine; the
// envelope (`Recipients`) is not written into the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/types.h"

namespace notes::server {

struct RoutedMessage {
    NOTEID note_id = 0;
    std::filesystem::path file;  // the .eml file written
};

struct RouteFailure {
    NOTEID note_id = 0;  // 0 when the mailbox itself failed
    STATUS status = 0;
    std::string what;  // the step that failed: "open", "export", "write", "delete", ...
};

struct RouteReport {
    std::vector<RoutedMessage> delivered;
    std::vector<RouteFailure> failures;
};

// The folder the router writes into: <data directory>/outbound.
std::filesystem::path OutboundDirectory();

// Which notes a pass leaves in mail.box untouched (true: leave it): a
// mail service that delivers its own deposits names them, so that a pass
// for the server's own mail (error mail, reports) never sends one of
// those a second time.
using RouteLeave = bool (*)(NOTEHANDLE note);

// One delivery pass over mail.box. Returns the number of messages
// delivered; `report` (may be null) receives what was delivered and what
// failed. A missing mail.box is an empty one. With `leave`, the notes it
// answers true for are skipped (neither delivered nor failures).
std::size_t RouteMailbox(RouteReport* report = nullptr, RouteLeave leave = nullptr);

}  // namespace notes::server
