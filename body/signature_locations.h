// Where a configuration document keeps its signature fields: each
// field's item and value block, value type and length, for the MIME
// driver and the rich-text insertion to read in place.
//
// The blocks stay valid while the configuration document is open and
// unchanged (platform/nsf_item.h).
#pragma once

#include "base/signature_items.h"
#include "platform/types.h"

namespace zodo {

// Fills `locations` from `config_note`, one entry per signature field; a
// missing field is logged at level 0 and left not found. True when the
// record is complete: ErizaVavMimeText, ErizaVavMimeCopy, ErizaVavText
// and ErizaVavMime are all present (the other three are optional).
bool GetBlockIDFromConfigDoc(notes::NOTEHANDLE config_note, SignatureItemLocations& locations);

}  // namespace zodo
