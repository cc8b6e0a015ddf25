// The multipart structure a signature needs, made before it is merged.
//
// Configure analyses a message's parts into a MimeStructureInfo and, where
// the configuration asks, reshapes them: a plain-text-only message becomes
// an HTML message (ConvertPlainToHtml), a multipart/mixed container is
// wrapped around the whole message (so files can be attached) and a
// multipart/related container around the text (so pictures can be placed
// beside the HTML). Containers are added only by inserting prolog and
// epilog parts and by setting the boundary line of the parts they wrap; no
// content moves.
//
// A container wraps whole subtrees: the mixed container the message's root
// part (and so everything), the related container the children of the
// mixed container from the first one up to the first attachment. Parts
// deeper in the tree (a forwarded message's own alternative, the text
// parts inside an alternative) keep their boundary lines, so the result is
// always well-formed MIME whatever the nesting.
//
// Added containers: mixed "ThisIsAMixedBoundary" with the prolog header
// "Content-Type: multipart/mixed;boundary=\"...\"" (no blank after the
// semicolon: what receiving systems have always seen from us), related
// "RelBound12345678901234567890" with "Content-Type: multipart/related;
// boundary=\"...\"". A child's boundary line is "--" boundary CR LF, an
// epilog's "--" boundary "--" CR LF.
//
// Failures set the parts' error flag and are logged at level 1.
//
// BUGS: when an alternative container encloses the mixed one (Apple Mail's
// alternative of plain and mixed HTML), no related container is added: the
// signature is still merged but its pictures cannot be placed.
#pragma once

#include <cstddef>

#include "mime/mime_parts.h"

namespace zodo {

extern const char16_t* const kMixedBoundary;    // "ThisIsAMixedBoundary"
extern const char16_t* const kRelatedBoundary;  // "RelBound12345678901234567890"

// Fills `info` from the parts and adds what the flags ask for. False only
// when a part cannot be read ("MimeParts::Configure GetMimeStrucct return
// null buffer").
bool Configure(MimeParts& parts, MimeStructureInfo& info, bool addRelated, bool addMixed,
               bool convertPlainToHtml);

// The mixed prolog at index 1, or the mixed epilog at the end.
bool AddMixedBoundary(MimeParts& parts, const MimeStructureInfo& info, bool prolog);
// The related prolog (with the mixed boundary line when there is a mixed
// container) or the related epilog, inserted at `position`.
bool AddRelatedBoundary(MimeParts& parts, const MimeStructureInfo& info, bool prolog,
                        std::size_t position);
// Sets part `index`'s boundary line to "--" boundary CR LF; nothing changes
// when it has that line already.
bool AddBoundaryToElement(MimeParts& parts, std::size_t index, const icu::UnicodeString& boundary);

// The last index of the subtree whose root is part `root`: the root itself
// for a body part, the matching epilog for a prolog (the last part when
// the container is never closed).
std::size_t SubtreeEnd(MimeParts& parts, std::size_t root);

}  // namespace zodo
