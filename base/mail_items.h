// Names of the mail note's items that several floors read or write.
#pragma once

namespace zodo {

// The body (MIME parts, rich text or plain text).
inline constexpr char kBodyItem[] = "body";
// The attachment objects (and MIME parts too large for an item).
inline constexpr char kFileItem[] = "$FILE";

}  // namespace zodo
