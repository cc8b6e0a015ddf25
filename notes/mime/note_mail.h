// RFC 822 message <-> a note's items: the platform's MIME storage.
//
// ImportMessage writes a parsed message into an open note:
//   - the header fields as items (the table of header_items.h; texts in
//     LMBCS, PostedDate a time);
//   - `$RFC822Header`, a text list recording the top-level header block for
//     export: one entry per field in order, "F" followed by a message
//     field's raw bytes (folding and CR LF kept), or "S" followed by the
//     name of a MIME field whose bytes live in the first `body` part. The
//     entries are raw bytes, not translated: STORAGE CONTRACT;
//   - one `body` item (TYPE_MIME_PART, item flags 0) per part in order.
//     A part whose bytes do not fit an item (65535 bytes of variable data)
//     keeps its content in a database object: flag MIME_PART_BODY_IN_DBOBJECT,
//     inline content = the attachment name "ATTnnnnn.mim" (nnnnn = the part
//     index), and a `$FILE` item (TYPE_OBJECT: FILEOBJECT then the name,
//     item flags ITEM_SIGN) describing the object;
//   - the note's signed or sealed flag for a signed or encrypted message
//     (signed_mail.h says which).
// The note is not updated: the caller calls NSFNoteUpdate.
//
// ExportMessage puts the message back together from a note: the parts
// from the `body` items, object content read back, and the header block
//   - of a message that came with one (`$RFC822Header`): that block byte
//     for byte, merged with the first part's current MIME fields
//     (serializer.h). A message field whose items the add-in changed (the
//     items made from exactly that field: Subject, SendTo and INetSendTo
//     for To, PostedDate for Date, ...) is rewritten in its place from the
//     items' current values (outbound_headers.h); a Bcc field is left out;
//   - of any other MIME note (converted from rich text, built by the mail
//     operations): composed from the note's items (outbound_headers.h),
//     except the fields the first part's headers already hold.
// Parts labelled "Content-Transfer-Encoding: binary" (the add-in's
// pictures) go out base64 (binary_parts.h); a message without them is
// not changed by this.
// `$FILE` attachments that no part carries are added as attachment parts
// (attachments.h); a message imported here has none, so it comes back
// byte for byte.
//
// Memory: the import makes no copy of the message's body (content goes
// from the text, or from one normalised copy when its line ends are not
// all CR LF, into the items and objects: parser.h, ParseMessageSlices;
// objects through notes/store/objects.h); the export reads each object
// once and frees each part as it is written, so a message of N bytes
// costs about 2N at the moment its largest part is written.
//
// Results: NOERROR; ERR_ITEM_NOT_FOUND when the note has no `body` item
// (export); ERR_WRONG_TYPE when a `body` item is not a MIME part; ERR_ODS
// when a part item is damaged; ERR_NOT_FOUND when a part's object or its
// `$FILE` item is missing; errors of the store as they come.
//
// BUGS. Import does not look for an existing `body`: importing twice into
// one note appends a second set of parts. A field whose item the add-in
// deleted keeps its raw value.
#pragma once

#include <string>
#include <string_view>

#include "notes/mime/message.h"
#include "platform/types.h"

namespace notes::mime {

// `defects` (may be null) receives the parser's Defect flags.
STATUS ImportMessage(DBHANDLE db, NOTEHANDLE note, std::string_view rfc822,
                     unsigned* defects = nullptr, const Limits& limits = Limits{});

STATUS ExportMessage(DBHANDLE db, NOTEHANDLE note, std::string& out);

// Stores `content` in a new database object of `db` and appends the `$FILE`
// item (TYPE_OBJECT, ITEM_SIGN: FILEOBJECT then `name`) that describes it:
// how a part too large for its item keeps its content. On failure the
// object is freed again and nothing is appended.
STATUS StorePartObject(DBHANDLE db, NOTEHANDLE note, std::string_view name,
                       std::string_view content);

}  // namespace notes::mime
