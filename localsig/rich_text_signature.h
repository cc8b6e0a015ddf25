// The rich-text signature of a user: the records the body step put into
// the rich-text body of a scratch mail (localsig/signature_render.h,
// kRenderRichText), taken out of it.
//
// TakeRichTextSignature is the one seam between local signatures and the
// rich-text body path: it receives the scratch mail after the body step
// and hands back the records of the signature. Signing rich-text bodies
// comes with the rich-text body path (richtext/); until then the body step
// leaves a rich-text body as it was, this finds no signature in it, and
// the caller makes the rich-text signature from the HTML one instead
// (RichTextFromHtml).
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "platform/types.h"

namespace zodo {

// The records of the signature in the rich-text `Body` of `scratch` (the
// value of a TYPE_COMPOSITE item, without its type word) into `records`.
// False, `records` empty, when the body holds no signature.
bool TakeRichTextSignature(notes::NOTEHANDLE scratch, std::vector<notes::BYTE>& records);

// Writes `html` (pictures as data: URLs) as rich text into the items
// `item` of `note` (replacing them), through the platform's HTML to rich
// text conversion. The platform's status.
notes::STATUS RichTextFromHtml(notes::NOTEHANDLE note, const char* item,
                               const icu::UnicodeString& html);

}  // namespace zodo
