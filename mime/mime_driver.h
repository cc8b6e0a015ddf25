// DOMIMEFIELD: the one entry into MIME processing. For the configuration
// the collection is working on, it loads the mail's `body` MIME parts
// (with content kept in database objects), gives them the structure the
// signature needs, merges the HTML and plain-text signatures into the
// user's text parts, applies the modifier to calendar parts and writes the
// parts back. The note is changed only when the whole merge succeeded.
#pragma once

#include "base/configuration_collection.h"
#include "base/copy_state.h"
#include "base/signature_items.h"
#include "platform/types.h"

namespace zodo {

// True when the note's `body` items were rewritten; false when the
// signature was abandoned (logged; the note is as it was).
bool DOMIMEFIELD(notes::DBHANDLE config_db, notes::NOTEHANDLE note, notes::NOTEHANDLE config_note,
                 RichTextCopyState& state, const SignatureItemLocations& locations,
                 ConfigurationCollection& collection);

}  // namespace zodo
