// ParsedMessage -> RFC 822 mail text.
//
// The header block is rebuilt from the message fields in their original
// order with the first part's current MIME fields put back into the slots
// the original Content-* fields held: each slot takes the first unused
// current field of the same name (case-insensitive), a slot with none is
// dropped, and current fields that found no slot follow the last slot (or
// end the block when the message had no MIME fields). So an unchanged
// message comes out byte for byte, and a message whose first part was
// replaced (a new top-level container inserted at index 1) gets the new top
// entity's MIME fields with every other field where it was.
//
// Then come the rest of the first part's headers (the blank line), its
// content, and the boundary, header and content bytes of every further part
// in order. The first part's boundary is not written: the top entity has no
// enclosing container.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "notes/mime/message.h"

namespace notes::mime {

// The longest line a message may hold, line end not counted (RFC 5322
// 2.1.1), and the length of the base64 lines written.
inline constexpr std::size_t kMaxLine = 998;
inline constexpr std::size_t kBase64Line = 76;

std::string SerializeMessage(const ParsedMessage& message);

// The same, releasing each part's content as soon as it is written (the
// parts keep their boundary and headers): the exporter's way, so that a
// large message is held about once while it becomes text, not twice.
std::string SerializeMessage(ParsedMessage&& message);

// Splits a part's header bytes into its fields (raw, with folding) and the
// bytes after them (normally the blank line). Used by the serializer and by
// whoever compares header blocks.
struct SplitHeaders {
    std::vector<HeaderField> fields;
    std::string rest;
};
SplitHeaders SplitHeaderBytes(std::string_view headers);

// The merge described above, exposed for tests and for export from a note.
std::string MergeHeaderBlock(const std::vector<HeaderField>& original,
                             const std::vector<HeaderField>& current_mime);

}  // namespace notes::mime
