/*
 * Reads each signature field's item location from a configuration note through NSFItemInfo, with a
 * found flag per field, and tells whether the four required fields were all present.
 */
#include "body/signature_locations.h"

#include "base/log.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

bool GetBlockIDFromConfigDoc(notes::NOTEHANDLE config_note, SignatureItemLocations& locations) {
    // Resetting first means no entry from an earlier fill survives into this one.
    locations = SignatureItemLocations{};
    for (std::size_t i = 0; i < kSignatureFieldCount; ++i) {
        const auto field = static_cast<SignatureField>(i);
        SignatureItemLocation& entry = locations[field];
        const notes::STATUS s =
            notes::NSFItemInfo(config_note, SignatureFieldName(field), 0, &entry.item,
                               &entry.value_type, &entry.value, &entry.value_length);
        entry.found = s == notes::NOERROR;
        if (!entry.found) {
            // A failed lookup resets the whole entry, so whatever the failed call may have written
            // never stays beside found being false.
            entry = SignatureItemLocation{};
            LogLine(0, "GetBlockIDFromConfigDoc-Failed to find field %s", 0, s,
                    SignatureFieldName(field));
        }
    }
    return locations[kErizaVavMimeText].found && locations[kErizaVavMimeCopy].found &&
           locations[kErizaVavText].found && locations[kErizaVavMime].found;
}

}  // namespace zodo
