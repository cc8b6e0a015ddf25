// One MIME part as the value of a `body` item, and back.
//
// Item value layout (what the add-in reads): the 2-byte type word
// TYPE_MIME_PART, the MIME_PART structure in canonical form (ODSLength(
// ODS_MIME_PART) bytes), then wByteCount bytes of variable data: boundary,
// headers, inline content. When the content lives in a database object
// (MIME_PART_BODY_IN_DBOBJECT), the inline content is the attachment name
// and a `$FILE` item of the note describes the object.
//
// Limits: an item value holds at most 65535 bytes of variable data (the byte
// count is 16 bits). FitsInline says whether a part's content can stay in
// the item; otherwise the caller stores it in an object and passes the
// attachment name to EncodePartItem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/mime/message.h"
#include "platform/status.h"

namespace notes::mime {

constexpr std::size_t kMaxItemVariableBytes = 65535;

// The items of a MIME body: its parts, and the objects of parts whose
// content is too large for an item.
inline constexpr char kBodyItem[] = "body";
inline constexpr char kFileItem[] = "$FILE";

// Whether boundary + headers + content fit the 16-bit byte count.
bool FitsInline(const Part& part);

// Encodes `part` as an item value. With `object_name`, the content is
// replaced by that name and flag MIME_PART_BODY_IN_DBOBJECT is set. Flags
// have-boundary and have-headers follow the lengths; other flags of
// part.flags are kept. ERR_BAD_PARAM when the variable data does not fit.
STATUS EncodePartItem(const Part& part, std::optional<std::string_view> object_name,
                      std::vector<BYTE>& out);

// Decodes an item value. ERR_WRONG_TYPE when the type word is not
// TYPE_MIME_PART; ERR_ODS when the structure or its variable data is
// truncated or its boundary and header lengths exceed the byte count. For a
// part whose content is in an object, `content` holds the attachment name.
STATUS DecodePartItem(std::string_view value, Part& out);

// The note's `body` items decoded in order (a part kept in an object holds
// the attachment name, as DecodePartItem gives it). ERR_ITEM_NOT_FOUND when
// the note has no `body`; ERR_WRONG_TYPE when a `body` item is not a MIME
// part (a rich-text body); ERR_ODS, or DecodePartItem's status, for a
// damaged item. `parts` may hold the parts read before a failure.
STATUS ReadBodyPartItems(NOTEHANDLE note, std::vector<Part>* parts);

}  // namespace notes::mime
