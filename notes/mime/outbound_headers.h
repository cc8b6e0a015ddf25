// The header fields the outbound conversion writes from a note's items,
// for mail that has no header block of its own (converted from rich text,
// built with the mail operations, a report) and for fields of a stored
// block whose items the add-in changed.
//
// Which item feeds which field (UTF-8 out, texts translated from LMBCS):
//   From        <- From (else Principal), its address from INetFrom
//   Sender      <- Principal, only when it is not the From text
//   To, Cc      <- SendTo, CopyTo, each entry's address from the entry of
//                  the same position in INetSendTo, INetCopyTo
//   Reply-To    <- ReplyTo (addresses as written)
//   Subject     <- Subject
//   Date        <- PostedDate (else ComposedDate, else the note's creation)
//   Message-ID  <- $MessageID (else one made of the note's UNID)
//   In-Reply-To, References <- In_Reply_To, References
//   X-..., X_...<- every text item whose name reads "X-..." or "X_..." after
//                  HeaderNameForItem (X_LKeSigProcessed -> X-LKeSigProcessed,
//                  X$5FLkZodoProcessed -> X_LkZodoProcessed), one field per
//                  entry
//   MIME-Version: 1.0
// BlindCopyTo is never written.
//
// An address entry that is already an Internet address ("Ann <a@x.org>",
// "a@x.org") is written as it stands; a Notes name ("CN=Ann Lee/O=Acme")
// becomes its common name as display name with the Internet address of
// the same position; a name without one is written as it stands. Display
// names that are not ASCII are RFC 2047 encoded (the address never is).
//
// Hostile values: CR, LF and other controls inside an item become blanks,
// so no item can start a header line of its own; long or non-ASCII
// unstructured texts are encoded and folded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/mime/message.h"
#include "platform/types.h"

namespace notes::mime {

// Unstructured text (Subject): as it is when ASCII and short, else encoded
// words of whole UTF-8 characters, folded.
std::string EncodeUnstructured(std::string_view utf8);

// The outbound form of address entries (see above), one mailbox each.
// `inet` holds the Internet addresses by position ("" or "." for none).
std::vector<std::string> OutboundAddresses(const std::vector<std::string>& names,
                                           const std::vector<std::string>& inet);

// The value (after "Name: ", folded, without the final CR LF) that field
// `header` gets from the note's current items; nullopt for a field that
// has no item of the table above or whose items are empty.
std::optional<std::string> ComposeFieldValue(NOTEHANDLE note, std::string_view header);

// The message fields of a note without a stored header block, in the
// order of the table. Fields named in `present` (case-insensitive: fields
// already in the first part's headers) are left out.
std::vector<HeaderField> ComposeHeaderFields(NOTEHANDLE note,
                                             const std::vector<std::string>& present);

// RFC 5322 date-time of a TIMEDATE, in UTC: "Sat, 12 Dec 2026 15:48:55 +0000".
std::string FormatRfc822Date(const TIMEDATE& time);

}  // namespace notes::mime
