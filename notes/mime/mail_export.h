// A mail note as the RFC 822 message the router sends: the outbound
// conversion of the platform.
//
// ExportMailNote writes a note of any shape:
//   - a MIME note (its first `body` item is a MIME part) goes through the
//     MIME storage (note_mail.h: ExportMessage): a message that came in
//     with its own header block keeps it byte for byte, changed fields
//     written back in place; one without gets the header block composed
//     from its items (outbound_headers.h);
//   - a note whose `Body` is rich text is converted by the platform's
//     rich-text converter (MIMEConvertCDParts, platform/richtext.h) on a
//     copy of the note that is never saved, so its pictures, links,
//     formatting and attachments go out as HTML, inline images and
//     attachment parts; the objects the conversion stored are freed again;
//   - any other note (a `Body` of text or a text list, or no body at all)
//     becomes a text/plain; charset=UTF-8 message; a body that is not
//     7-bit clean with lines of at most 998 bytes is sent quoted-printable.
// In every case `$FILE` attachments that the body does not carry yet go
// out as attachment parts (attachments.h), and the header block is
// composed as outbound_headers.h says (blind copies never appear).
//
// Results: NOERROR; the MIME storage's errors for a damaged MIME body;
// ERR_ODS for damaged rich text; errors of the store as they come. `out`
// is only complete on NOERROR. The note itself is never changed.
//
// BUGS: when the converter refuses to work outside its scratch database
// (ERR_CONVERT_VIA_TEMP_DB, the ZodoConvertViaTempDB switch) or fails, a
// rich-text body goes out as text/plain with its text runs only (its
// attachments still go out as attachment parts).
#pragma once

#include <string>

#include "notes/mime/outbound_headers.h"  // FormatRfc822Date
#include "platform/types.h"

namespace notes::mime {

STATUS ExportMailNote(DBHANDLE db, NOTEHANDLE note, std::string& out);

}  // namespace notes::mime
