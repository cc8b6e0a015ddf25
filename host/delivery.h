// One message through the server's mailbox: deposited into mail.box (the
// add-in's mailbox hook runs), written out as the router sends it, and
// removed from mail.box. Shared by `zodo sign` and `zodo server`.
//
// The processed marker travels with the message: when the note carries
// LKeSigProcessed, the delivered text gets a header "X-LKeSigProcessed:"
// with its value (the proof, settings/processed_marker.h), which a
// receiving server imports as the item X_LKeSigProcessed and so skips the
// message. A marker field the message came with gives way to it: the hook
// marks a note only when any marker it had was found without a valid proof.
//
// Outcome: the statistic kind the hook counted for the message, found by
// comparing the global "LMS" statistics before and after the deposit. Only
// meaningful while no other message passes the hook in this process at the
// same time (`zodo sign` runs one at a time); "NotCounted" when the hook
// counted nothing (no signature cache), "" when it could not be told.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/guards.h"
#include "platform/types.h"

namespace zodo::host {

struct Delivery {
    notes::STATUS status = 0;   // NOERROR, or the failing step's status
    std::string step;           // "open mail.box", "import", "deposit", "export" when it failed
    std::string text;           // the delivered message (RFC 822)
    notes::NOTEID note_id = 0;  // the note in mail.box (0 once removed)
    std::string outcome;        // see above, when asked for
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
Delivery DepositAndExport(std::string_view rfc822, bool want_outcome,
                          const std::string& item_name = {}, const std::string& item_value = {},
                          const Envelope* envelope = nullptr);

// Deletes the note from mail.box; a note already gone counts as removed.
notes::STATUS RemoveFromMailbox(notes::NOTEID note_id);

// Opens the router mailbox for the life of a mail service, creating it
// when missing, as the router holds its mailbox: the database's journal
// stays in place between messages, and no two threads race to create it.
notes::STATUS OpenMailboxForService(notes::DatabaseGuard& mailbox);

// Puts "X-LKeSigProcessed: VALUE" at the top of the header of `message`,
// in place of any X-LKeSigProcessed and X_LkZodoProcessed fields there;
// keeps the message's line ends.
std::string AddMarkerHeader(const std::string& message, const std::string& value);

// The global "LMS" statistic kinds whose value differs between the two
// snapshots (ShowStatistics texts), "Total" left out; comma-separated.
std::string ChangedKinds(const std::string& before, const std::string& after);

}  // namespace zodo::host
