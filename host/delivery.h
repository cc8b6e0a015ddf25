// One message through the server's mailbox: deposited into mail.box (the
// add-in's mailbox hook runs), written out as the router sends it, and
// removed from mail.box. Shared by `zodo sign` and `zodo server`.
//
// The processed marker travels with the message: when the note carries
// LKeSigProcessed, the delivered text gets a header "X-LKeSigProcessed: Y"
// (unless it has one), which a receiving server imports as the item
// X_LKeSigProcessed and so skips the message.
//
// Outcome: every deposit asks the add-in for its message report (the note
// item $ZodoReport, codec/message_report.h): the outcome the hook counted,
// why, the configurations, where each signature went, the modifier rules
// that fired and the time spent. The report travels with the note, so any
// number of threads may deposit at once and each learns its own message's
// outcome. The item is taken off the note before the message is exported.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codec/message_report.h"
#include "platform/guards.h"
#include "platform/types.h"

namespace zodo::host {

struct Delivery {
    notes::STATUS status = 0;   // NOERROR, or the failing step's status
    std::string step;           // "open mail.box", "import", "deposit", "export" when it failed
    std::string text;           // the delivered message (RFC 822)
    notes::NOTEID note_id = 0;  // the note in mail.box (0 once removed)
    // The hook's report (see above); `reported` false when the hook left
    // none (it found no signature cache: the message passed uncounted).
    bool reported = false;
    codec::MessageReport report;
    // The report's outcome word, or "NotCounted" when there is no report.
    std::string outcome;
    // The sender's address as the message gives it (INetFrom), for the log.
    std::string from;
    // The note's routing recipients (`Recipients`) after the hook, when an
    // envelope set them (see Envelope): the hook may re-address a message.
    // Empty: not known.
    std::vector<std::string> recipients;
};

// The SMTP envelope of a message a mail transfer agent hands over. Its
// recipients, not the header's To/Cc/Bcc, are whom the message goes to:
// they replace the `Recipients` the import derived from the header. The
// sender is kept in `SMTPOriginator`, where the server's SMTP task keeps it.
// An envelope without recipients, or with one longer than SMTP allows,
// leaves the imported `Recipients` alone.
struct Envelope {
    std::string sender;                   // MAIL FROM, bare address ("" for <>)
    std::vector<std::string> recipients;  // RCPT TO, bare addresses
};

// Deposits `rfc822` into mail.box and exports the result. With
// `item_name`/`item_value` non-empty, that text item is set on the note
// before the deposit (the spool's claim); with `envelope`, the routing
// items are set from it (see Envelope). The note stays in mail.box:
// RemoveFromMailbox takes it out once the text is safely stored.
Delivery DepositAndExport(std::string_view rfc822, const std::string& item_name = {},
                          const std::string& item_value = {}, const Envelope* envelope = nullptr);
// The same for a caller that has no more use for the text: it is freed as
// soon as the note is stored (before the export), so that a large message
// is not held twice while it leaves. `rfc822` is empty afterwards.
Delivery DepositAndExport(std::string&& rfc822, const std::string& item_name = {},
                          const std::string& item_value = {}, const Envelope* envelope = nullptr);

// The same for a mail written in the JSON form: one document of a database
// file ({"items": [...]}, docs/database-json.md), such as a rich-text mail
// of a Notes client; "file" paths start at `base_dir`. A bad document is
// the step "import: <where and why>" with ERR_BAD_PARAM.
Delivery DepositJsonAndExport(const std::string& json_text, const std::filesystem::path& base_dir);

// Copies the items of note `note_id` of mail.box (the message as the hook
// left it) into a new document of database `path` (created when missing),
// attachments left out, so that `zodo db export` shows it.
notes::STATUS KeepCopy(notes::NOTEID note_id, const std::string& path);

// Exports a note already in mail.box (deposited by an earlier attempt whose
// delivery did not finish): its report, id and text as DepositAndExport
// gives them, without passing the hook again.
Delivery ExportFromMailbox(notes::NOTEID note_id);

// Deletes the note from mail.box; a note already gone counts as removed.
notes::STATUS RemoveFromMailbox(notes::NOTEID note_id);

// Opens the router mailbox for the life of a mail service, creating it
// when missing, as the router holds its mailbox: the database's journal
// stays in place between messages, and no two threads race to create it.
notes::STATUS OpenMailboxForService(notes::DatabaseGuard& mailbox);

// Puts "X-LKeSigProcessed: VALUE" at the top of the header of `message`,
// in place of any X-LKeSigProcessed and X_LkZodoProcessed fields there;
// keeps the message's line ends. Changes only the header block of
// `message` itself: its body is not copied.
void AddMarkerHeader(std::string& message, const std::string& value);

}  // namespace zodo::host
