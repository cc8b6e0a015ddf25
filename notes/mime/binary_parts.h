// Parts sent "Content-Transfer-Encoding: binary" made fit for SMTP.
//
// The add-in writes pictures into mail as raw bytes labelled binary
// (inline, or in a database object for a large one). Mail transport
// without the BINARYMIME extension carries no such part, so the outbound
// conversion re-encodes it: the content becomes base64 in 76-character
// lines and the field's value "base64"; every other header byte stays.
//
// An attached message (message/*) or a container labelled binary is never
// encoded (RFC 2046 allows only 7bit, 8bit and binary there): its label
// becomes what its bytes are, "7bit" or "8bit", and its content stays;
// content that only "binary" describes (a NUL, a line over 998 bytes)
// stays as it is, label and all.
//
// The data of an inline part is its content without the CR LF that
// belongs to the next delimiter line (MIME); a part whose content came
// from a database object has no such line break. Parts of any other
// transfer encoding are left as they are, so mail that does not carry
// binary parts is not changed.
#pragma once

#include "notes/mime/message.h"

namespace notes::mime {

// True when the part was binary and has been re-encoded.
bool EncodeBinaryPart(Part& part, bool content_from_object);

}  // namespace notes::mime
