// A mail note as the RFC 822 message the router would send.
//
// ExportMailNote writes a note of any shape:
//   - a note whose first `body` item is a MIME part goes through the MIME
//     storage (notes/mime/note_mail.h), byte for byte where nothing changed;
//   - any other note (a `Body` of rich text or text, as the mail operations
//     and the client build it, or no body at all) becomes a single
//     text/plain; charset=UTF-8 message built from its header items:
//     From (else Principal), To from INetSendTo (else SendTo), Cc from
//     INetCopyTo (else CopyTo), Subject, Date from PostedDate (else
//     ComposedDate, else the note's creation), Message-ID from $MessageID
//     (else one made of the note's UNID), and the body text: rich-text
//     paragraphs and line breaks become lines, a text list one line per
//     entry. Blind copies are never written into the message.
//
// Hostile values: CR and LF inside an item become blanks, so no item can
// start a header line of its own; non-ASCII header texts are RFC 2047
// encoded; a body that is not 7-bit clean with lines of at most 998 bytes
// is sent quoted-printable.
//
// Results: NOERROR; the MIME storage's errors for a damaged MIME body;
// ERR_ODS for damaged rich text; errors of the store as they come. `out`
// is only complete on NOERROR.
//
// BUGS: rich text keeps only its text runs (no tables, links, images or
// attachments); attachments of a non-MIME note are not sent.
#pragma once

#include <string>

#include "platform/types.h"

namespace notes::server {

STATUS ExportMailNote(DBHANDLE db, NOTEHANDLE note, std::string& out);

// RFC 5322 date-time of a TIMEDATE, in UTC: "Sat, 12 Dec 2026 15:48:55 +0000".
std::string FormatRfc822Date(const TIMEDATE& time);

}  // namespace notes::server
