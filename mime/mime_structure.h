// The multipart structure of a message, read and (where a signature needs
// it) extended.
//
// Configure analyses a message's parts into a MimeStructureInfo: its
// containers, and the text parts the user wrote that can take a signature
// (a text part inside signed content, or whose bytes do not decode, is
// counted as refused, with its reason). Where the configuration asks, it
// reshapes the message: a plain-text-only message becomes an HTML message
// (ConvertPlainToHtml), and a multipart/mixed container is wrapped around
// the whole message (HasMixed, so that files can be attached).
//
// A multipart/related container is added only where a picture goes in
// (RelatedContainerFor): around the HTML part that took the signature
// alone, never around its siblings (further text parts, attachments,
// attached messages), which would hide them from the reader. An HTML part
// that already sits in a related container (directly, or through an
// alternative) takes the pictures into that one.
//
// Containers are added only by inserting prolog and epilog parts and by
// setting the delimiter line of the part they wrap: the wrapped part keeps
// its header and content, and the new prolog takes the delimiter line of
// its parent, so the result is well-formed MIME whatever the nesting.
//
// Boundaries of added containers are made for the message (NewBoundary):
// a text that occurs nowhere in it, so that no part they enclose (a
// forwarded message that zodo signed before, say) can end the container
// early. The prolog headers are "Content-Type: multipart/mixed;
// boundary=\"...\"" and "Content-Type: multipart/related;
// boundary=\"...\""; a child's delimiter line is "--" boundary CR LF, an
// epilog's "--" boundary "--" CR LF.
//
// Failures set the parts' error flag and are logged at level 1.
#pragma once

#include <cstddef>

#include "mime/mime_parts.h"

namespace zodo {

// Fills `info` from the parts and adds what the flags ask for: with
// `addRelated` a related container around the last signable HTML part
// (as RelatedContainerFor would), with `addMixed` a mixed container around
// the message (only when it has no mixed container and has an HTML part).
// False only when a part cannot be read ("MimeParts::Configure
// GetMimeStrucct return null buffer").
bool Configure(MimeParts& parts, MimeStructureInfo& info, bool addRelated, bool addMixed,
               bool convertPlainToHtml);

// The mixed prolog at index 1, or the mixed epilog at the end, with
// info.MixedBoundary.
bool AddMixedBoundary(MimeParts& parts, const MimeStructureInfo& info, bool prolog);
// Sets part `index`'s delimiter line to "--" boundary CR LF; nothing
// changes when it has that line already.
bool AddBoundaryToElement(MimeParts& parts, std::size_t index, const icu::UnicodeString& boundary);

// A boundary for a new container of `kind` ("mixed", "related") that
// occurs nowhere in the message's parts.
icu::UnicodeString NewBoundary(MimeParts& parts, const char* kind);

// The index of the closing part of the related container that holds the
// HTML part `html`, before which its pictures go: the container it sits in
// (directly or through multipart/alternative containers), else a new one
// wrapped around `html` alone. Sets info.RelatedBoundary and bRelated. 0
// when none can be had (error set).
std::size_t RelatedContainerFor(MimeParts& parts, MimeStructureInfo& info, std::size_t html);

// The index of the closing part of the message's top-level
// multipart/mixed container, wrapping the message in a new one when its
// root is something else (or a mixed container never closed). Sets
// info.MixedBoundary and bMixed. 0 when none can be had (error set).
std::size_t MixedContainerFor(MimeParts& parts, MimeStructureInfo& info);

// The last index of the subtree whose root is part `root`: the root itself
// for a body part, the matching epilog for a prolog (the last part when
// the container is never closed).
std::size_t SubtreeEnd(MimeParts& parts, std::size_t root);

}  // namespace zodo
