// Rich text and MIME: the platform's conversion operations.
//
// What it is for. A mail note's body is either rich text (`Body` items of
// TYPE_COMPOSITE, CD records) or MIME (`body` items of TYPE_MIME_PART).
// MIMEConvertCDParts turns the rich-text body of a note into MIME in
// place, as the mail pipeline does when a configuration asks for HTML
// mail; MIMEConvertHTMLToCD stores a signature written as HTML as rich
// text. The conversion controls (CCHANDLE) carry the options of one
// conversion; the caller creates them, sets options and frees them.
//
// Output of MIMEConvertCDParts. The `Body` items are replaced by `body`
// MIME part items (platform/ods.h MIME_PART), a `MIME_Version` item "1.0"
// is set, and the message is:
//   multipart/alternative: text/plain, then text/html (in a
//   multipart/related with one part per picture, referred to as
//   "cid:<content id>" from the HTML, when the body holds pictures);
//   inside multipart/mixed with one part per `$FILE` attachment (base64,
//   its bytes read from the attachment's object) when the note has any.
// Text runs keep their font, size, bold, italic, underline and colour as
// HTML; line breaks are <br>, links <a href>. The `$FILE` items stay.
//
// Status ERR_CONVERT_VIA_TEMP_DB (616). The converter refuses to work in
// place, and the caller must convert a copy of the note in a scratch
// database, when the notes.ini variable ZodoConvertViaTempDB is 1 and the
// note's database is not the scratch database (the notes.ini variable
// LKZodoTempDB, else "convert.tmp"). The switch lets tests and
// administrators exercise that route.
//
// Ownership. CCHANDLE values are handles: free each with
// MMDestroyConvControls. Nothing else is returned.
//
// Limits against hostile input: the record stream is walked with the
// bounded record walker; a stream that does not walk cleanly is
// converted as far as it reads (what follows a broken record is lost)
// and the call answers ERR_ODS without changing the note.
#pragma once

#include "platform/status.h"
#include "platform/types.h"

namespace notes {

enum class CCHANDLE : std::uint32_t { Null = 0 };

// Option values. Text part transfer encoding:
constexpr WORD MM_ENCODING_8BIT = 0;
constexpr WORD MM_ENCODING_QUOTED_PRINTABLE = 1;  // the default
constexpr WORD MM_ENCODING_BASE64 = 2;
// Message shape:
constexpr WORD MM_FORMAT_HTML_ONLY = 0;
constexpr WORD MM_FORMAT_PLAIN_AND_HTML = 1;  // the default: multipart/alternative
constexpr WORD MM_FORMAT_PLAIN_ONLY = 2;

STATUS MMCreateConvControls(CCHANDLE* controls);
STATUS MMDestroyConvControls(CCHANDLE controls);
// Transfer encoding of the text/plain and text/html parts (MM_ENCODING_*).
STATUS MMSetMessageContentEncoding(CCHANDLE controls, WORD encoding);
// Transfer encoding of pictures and attachments: MM_ENCODING_BASE64 (the
// default and the only one accepted besides MM_ENCODING_8BIT, which is
// taken as base64 too: binary is never sent raw).
STATUS MMSetAttachmentEncoding(CCHANDLE controls, WORD encoding);
// Message shape (MM_FORMAT_*).
STATUS MMSetMessageFormat(CCHANDLE controls, WORD format);

// Whether the note holds a MIME body already (a `body` item of
// TYPE_MIME_PART). The mail pipeline hands the answer to the converter.
bool NSFNoteHasMIMEPart(NOTEHANDLE note);

// Converts the note's rich-text `Body` (all items of that name, in order;
// `$Fonts` names the fonts) to MIME `body` items in place. `canonical` is
// the note's NOTE_FLAG_CANONICAL, `is_mime` the answer of
// NSFNoteHasMIMEPart; with `is_mime` true the note is left as it is.
// `controls` may be CCHANDLE::Null for the defaults. Results: NOERROR;
// ERR_ITEM_NOT_FOUND without a rich-text `Body`; ERR_CONVERT_VIA_TEMP_DB
// (above); ERR_ODS for a damaged record stream; ERR_INVALID_HANDLE; store
// errors. The note is not updated: the caller calls NSFNoteUpdate. Every
// check and all encoding happen before the note is touched; only a store
// failure while the new items are appended leaves the note changed in
// memory, and then the caller closes it without updating.
STATUS MIMEConvertCDParts(NOTEHANDLE note, bool canonical, bool is_mime, CCHANDLE controls);

// Converts HTML (UTF-8, `length` bytes) to rich text and appends it to the
// note as items named `item_name` of TYPE_COMPOSITE (several when it is
// larger than one item holds), after deleting the items of that name.
// Pictures given as data: URLs or as "cid:" references to this note's
// `$FILE` attachments of that name are kept; others are dropped.
STATUS MIMEConvertHTMLToCD(NOTEHANDLE note, const char* item_name, const char* html, DWORD length);

}  // namespace notes
