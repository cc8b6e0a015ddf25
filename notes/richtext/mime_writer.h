// Rich text -> a MIME message (the text the converter stores as `body`
// items).
//
// What it is for. MIMEConvertCDParts (platform/richtext.h) reads a note's
// rich text and attachments, and this builds the message text from them:
// a header block (MIME-Version, Content-Type) and the body, with CR LF line
// ends, ready for notes/mime's parser. Kept apart from the note handling so
// that tests, the fuzz target and the benchmark drive it directly.
//
// Shape: see platform/richtext.h. Text parts are UTF-8, quoted-printable
// by default; pictures and attachments base64 in 76-character lines.
// Boundaries are chosen so that no encoded content contains them.
//
// Ownership: values only. Limits: output grows linearly with the input
// (base64 4/3, quoted-printable at most 3x plus soft breaks).
#pragma once

#include <string>
#include <vector>

#include "notes/richtext/document.h"

namespace notes::richtext {

struct ConvertOptions {
    WORD content_encoding = 1;     // MM_ENCODING_*: 0 8bit, 1 quoted-printable, 2 base64
    WORD attachment_encoding = 2;  // always base64
    WORD format = 1;               // MM_FORMAT_*: 0 HTML only, 1 both, 2 plain only
};

struct Attachment {
    std::string name;  // UTF-8
    std::vector<BYTE> data;
};

std::string BuildMimeMessage(const Document& document, const ConvertOptions& options,
                             const std::vector<Attachment>& attachments = {});

}  // namespace notes::richtext
