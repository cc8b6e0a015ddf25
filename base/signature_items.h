// Where a configuration document keeps its signature: one entry per
// signature field, filled by the body processing (GetBlockIDFromConfigDoc)
// and read by the MIME driver and the rich-text insertion.
#pragma once

#include <array>
#include <cstddef>

#include "platform/types.h"

namespace zodo {

struct SignatureItemLocation {
    bool found = false;
    notes::BLOCKID item{};   // the item's block
    notes::BLOCKID value{};  // its value's block
    notes::WORD value_type = 0;
    notes::DWORD value_length = 0;
};

// The signature fields in the order the record keeps them.
enum SignatureField : std::size_t {
    kErizaVavMimeText = 0,   // MIME signature for text-only recipients
    kErizaVavHTMLFile,       // HTML source text (UseHTMLFile)
    kErizaVavPlainTextFile,  // plain source text (UsePlainTextFile)
    kErizaVavMimeCopy,       // MIME signature (HTML and its pictures)
    kErizaVavText,           // rich-text signature for text-only recipients
    kErizaVavMime,           // rich-text signature
    kErizaVavMimePlain,      // MIME plain-text signature
    kSignatureFieldCount
};

// The field's item name ("ErizaVavMimeText" ...).
const char* SignatureFieldName(SignatureField field);

struct SignatureItemLocations {
    std::array<SignatureItemLocation, kSignatureFieldCount> entries{};
    const SignatureItemLocation& operator[](SignatureField field) const { return entries[field]; }
    SignatureItemLocation& operator[](SignatureField field) { return entries[field]; }
};

}  // namespace zodo
