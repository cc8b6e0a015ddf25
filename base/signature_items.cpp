/*
 * Maps each SignatureField to its item name through a fixed table kept in enum order.
 */
#include "base/signature_items.h"

namespace zodo {

const char* SignatureFieldName(SignatureField field) {
    static constexpr const char* kNames[kSignatureFieldCount] = {
        "ErizaVavMimeText", "ErizaVavHTMLFile", "ErizaVavPlainTextFile", "ErizaVavMimeCopy",
        "ErizaVavText",     "ErizaVavMime",     "ErizaVavMimePlain"};
    // Out-of-range fields never index past the table.
    return field < kSignatureFieldCount ? kNames[field] : "";
}

}  // namespace zodo
