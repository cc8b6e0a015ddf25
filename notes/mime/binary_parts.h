// Parts sent "Content-Transfer-Encoding: binary" made fit for SMTP.
//
// The add-in writes pictures into mail as raw bytes labelled binary
// (inline, or in a database object for a large one). Mail transport
// without the BINARYMIME extension carries no such part, so the outbound
// conversion re-encodes it: the content becomes base64 in 76-character
// lines and the field's value "base64"; every other header byte stays.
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
