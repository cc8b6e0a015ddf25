// Moving items between notes, also of different databases: a field's
// items (ReplaceEmailFields) and file attachments with their objects
// (CopyAttachments).
//
// An attachment is a `$FILE` item (TYPE_OBJECT: a FILEOBJECT record and the
// file name) that refers to an object of its note's database. CopyAttachment
// reads the whole object, writes it as a new object of the destination's
// database and appends a `$FILE` item pointing at it, with the header's
// signed flag cleared (the copy is no longer covered by the signature).
// When the item can't be appended the new object is freed again, so a
// failed copy leaves nothing behind in the destination database.
//
// Neither function updates a note: the caller saves what it changed.
#pragma once

#include "platform/types.h"

namespace zodo {

// Deletes every item `name` of `destination` and appends copies of the
// items `name` of `source`, in their order.
void ReplaceEmailFields(notes::NOTEHANDLE destination, notes::NOTEHANDLE source, const char* name);

// Copies every `$FILE` attachment of `source` into `destination`, in item
// order; the number copied.
int CopyAttachments(notes::NOTEHANDLE destination, notes::NOTEHANDLE source);

// Copies one attachment: the `$FILE` value at `value` (`value_length`
// bytes, type word first) of `source`. True when it was appended.
bool CopyAttachment(notes::NOTEHANDLE destination, notes::NOTEHANDLE source, notes::BLOCKID value,
                    notes::DWORD value_length);

// Frees the database objects the `$FILE` items of `note` refer to (the
// items stay): for a scratch note about to be deleted, whose objects would
// otherwise stay in its database for good.
void FreeAttachmentObjects(notes::NOTEHANDLE note);

}  // namespace zodo
