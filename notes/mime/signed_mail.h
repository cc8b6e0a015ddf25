// Signed and encrypted Internet mail in a note.
//
// SecurityOf tells from a parsed message's top entity what the importer
// marks on the note: NOTE_FLAG_SIGNED for multipart/signed (S/MIME or
// PGP/MIME) and for application/pkcs7-mime with smime-type=signed-data;
// NOTE_FLAG_SEALED for multipart/encrypted (PGP/MIME) and for
// application/pkcs7-mime (or x-pkcs7-mime) with smime-type=enveloped-data,
// or with no smime-type at all: telling those apart needs the DER content,
// and a message wrongly taken as sealed is only left alone.
//
// UnwrapSigned turns the parts of a multipart/signed message into the
// parts of its first child, the signed content: the prolog, the signature
// part and the close delimiter go, and the child's first part becomes the
// top entity (its header block holds the MIME fields the message then
// has). Content bytes are not touched, so a part kept in a database
// object stays there.
//
// NSFNoteUnsign (platform/nsf_note.h) is implemented here on top of it.
//
// BUGS. Opaque S/MIME signatures (signed-data) are recognised but not
// unwrapped: the content lies inside the DER structure.
#pragma once

#include <vector>

#include "notes/mime/message.h"
#include "platform/types.h"

namespace notes::mime {

// NOTE_FLAG_SIGNED, NOTE_FLAG_SEALED or 0.
WORD SecurityOf(const std::vector<Part>& parts);

// True when the parts were those of a well-formed multipart/signed message
// and now are its content; `dropped` (may be null) receives the parts
// taken out. False (and the parts untouched) otherwise.
bool UnwrapSigned(std::vector<Part>& parts, std::vector<Part>* dropped = nullptr);

}  // namespace notes::mime
