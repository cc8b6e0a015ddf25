// RFC 822 / MIME parser: mail text -> ParsedMessage (message.h).
//
// One pass over the text after its line ends are normalised to CR LF, with
// an explicit stack of open multipart boundaries. Every byte of the input
// lands in exactly one place of the result (a header field or a part's
// boundary, header or content), so SerializeMessage(ParseMessage(x)) == x
// for any x whose line ends are CR LF.
//
// Behaviour on malformed mail (each sets a Defect flag; none fails):
//   - a header line that is no field and no continuation ends the header
//     block there; the rest is content. So does a delimiter line of any open
//     container met inside a header block;
//   - a field longer than max_field_bytes, or a block that would pass
//     max_header_block_bytes or max_fields, ends the block before that
//     field; the field and what follows are content;
//   - multipart without a boundary parameter, with one longer than
//     max_boundary_length, or nested deeper than max_depth, is a single
//     body part holding everything up to the next delimiter of an outer
//     container;
//   - a multipart body in which its delimiter never occurs is a single body
//     part too (headers and all its bytes kept);
//   - a container cut short (end of text, or a delimiter of an outer
//     container) simply has no epilog;
//   - delimiter lines are "--" boundary, optional "--", then only blanks,
//     at most max_delimiter_line bytes; anything else is content;
//   - when the part count reaches max_parts, the last part takes all the
//     remaining text as content.
//
// BUGS. A message without a Content-Type field keeps its first part's
// headers empty (just the blank line); consumers that classify parts by
// their header see no text part there. Line ends inside binary content are
// normalised like all others, so a message carrying raw binary with lone CR
// or LF bytes is not kept byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "notes/mime/message.h"

namespace notes::mime {

// Rewrites every lone CR and every lone LF as CR LF. Sets `changed` when it
// did anything.
std::string NormaliseLineEndings(std::string_view text, bool* changed = nullptr);

// Whether every line end of `text` is already CR LF (NormaliseLineEndings
// would change nothing).
bool HasOnlyCrLf(std::string_view text);

// Parses mail text. Never fails; see above for what malformed input gives.
ParsedMessage ParseMessage(std::string_view text, const Limits& limits = Limits{});

// The same parse without copying part content: each part's content is a
// slice of `text` when its line ends are all CR LF, else of the normalised
// copy that `normalised` receives (so a well-formed message costs no copy
// of its body). The result is valid while `text` and `*normalised` are.
MessageSlices ParseMessageSlices(std::string_view text, std::string* normalised,
                                 const Limits& limits = Limits{});

}  // namespace notes::mime
