// Inline pictures: the placeholders "<<image%d>>" that "!image" tags left
// in an expanded HTML signature become image elements referring to
// `cid:` content ids, and each picture becomes a body part with that
// content id in the message's multipart/related container (added by the
// structure step where the message has none).
//
// Two steps, because whether the signature is merged at all (new-only and
// reply-only signatures), and into which part, is known only after the
// merge:
//   ParseHTMLImages, before the merge, on the signature's own text:
//     replaces the placeholders and decides which parts the message needs;
//   AddImageParts, after the merge, inserts those parts into the related
//     container of the HTML part that took the signature, made around that
//     part alone when it has none (mime_structure.h); nothing when the
//     signature was not merged.
// Only the signature's text is searched: a "<<image1>>" in the user's own
// text (or left by another configuration) is never taken for a picture.
//
// One picture travels once: pictures of the signature with the same bytes
// share one part, and a picture that the message already carries as an
// inline part (put there by an earlier configuration of the same message,
// a sub-signature for instance) is referred to by that part's content id.
//
// Image part: boundary "--" RelatedBoundary CR LF; headers
// "Content-Transfer-Encoding: binary", "Content-Type: image/<subtype>",
// "Content-ID: <id>"; content the picture's bytes followed by CR LF (the
// line break belongs to the next delimiter, so a picture ending in CR LF
// keeps it). Above kMaxInlineImage bytes the picture is a `$FILE`
// attachment of the mail written with the parts (flags 15, content the
// attachment name). The outbound conversion re-encodes binary parts base64.
//
// Content id: "image%d@%s" (LKDummyUNID item) or "image%d@" and the note's
// UNID in 32 lower-case hex digits; "image%d_%d@..." with the
// configuration's position when it is not 1; then "." and the subtype.
//
// Failures never set the parts' error flag: the mail is signed, without the
// picture. A message without an HTML part has no place for pictures: the
// placeholders are removed, with a level-1 line.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <vector>

#include "base/configuration_collection.h"
#include "mime/mime_parts.h"
#include "platform/types.h"
#include "template/image_collection.h"

namespace zodo {

constexpr std::size_t kMaxInlineImage = 60000;

// What ParseHTMLImages decided: the parts to add, by picture number, with
// their full content ids (subtype included).
struct PlacedImages {
    struct Part {
        notes::WORD image = 0;
        icu::UnicodeString content_id;
    };
    std::vector<Part> parts;
};

void ParseHTMLImages(notes::NOTEHANDLE mail, MimeParts& parts, MimeStructureInfo& info,
                     const ConfigurationCollection& collection, icu::UnicodeString& html,
                     const BinaryData& images, PlacedImages& placed);

void AddImageParts(notes::NOTEHANDLE mail, MimeParts& parts, MimeStructureInfo& info,
                   const ConfigurationCollection& collection, const BinaryData& images,
                   const PlacedImages& placed);

// The content id's base text (no subtype) for picture `image` of the
// configuration at `position` in the collection.
void GetImageContentId(notes::NOTEHANDLE mail, notes::WORD image, std::size_t position,
                       icu::UnicodeString& out);

}  // namespace zodo
