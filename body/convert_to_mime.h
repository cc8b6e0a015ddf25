// Rich text to MIME: the platform's converter (MIMEConvertCDParts), run on
// the mail in place, or on a copy of it in a scratch database when the
// platform asks for that (status 616, ERR_CONVERT_VIA_TEMP_DB).
//
// Conversion settings: text parts quoted-printable, pictures and
// attachments base64, plain text and HTML as multipart/alternative.
//
// The scratch database is the notes.ini variable LKZodoTempDB, else
// "convert.tmp" (relative to the data directory). It is created on first
// use and kept for the next conversion; each conversion creates its own
// note there and deletes it again, so concurrent conversions do not meet.
// The route through it copies the mail's `body` items, its `$Fonts` (the
// face names the converter needs) and its attachments there, converts,
// and copies the converted `body` items and the attachments back.
//
// Nothing here updates the mail note: the caller saves it.
#pragma once

#include <string>

#include "platform/richtext.h"
#include "platform/types.h"

namespace zodo {

// Converts the mail's rich-text body to MIME; true on success.
bool ConvertRichTextToHTML(notes::NOTEHANDLE note);

// The same conversion on a copy of the mail in the scratch database, with
// the conversion controls `controls`; true on success.
bool CConvertRichTextToHTMLWithTmpDB(notes::NOTEHANDLE note, notes::CCHANDLE controls);

// The scratch database's path.
std::string GetTempDBPath();

}  // namespace zodo
