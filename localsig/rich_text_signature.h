// The rich-text signature of a user: the records the body step put into
// the rich-text body of a scratch mail (localsig/signature_render.h,
// kRenderRichText), taken out of it.
//
// TakeRichTextSignature is the one seam between local signatures and the
// rich-text body path: the scratch mail went through the same body step
// as a user's rich-text mail (richtext/rich_text.h, GetInsertionPoint), so
// the Notes client's signature is exactly the one the router puts into
// that mail (its sub-signatures, insert modes and pictures included). What
// the body step leaves besides the signature is the scratch mail's own
// paragraph (its definition, reference and the sample text run, and the
// paragraph restart after a signature placed at the top), which is taken
// out again; the faces of the signature, which the body step merged into
// the scratch mail's `$Fonts`, come along as a font table record at the
// head of the records, so the signature keeps its fonts in the profile.
//
// When the configuration has no rich-text signature (or converts rich-text
// mail to MIME), the body holds no signature and the caller makes the
// rich-text signature from the HTML one instead (RichTextFromHtml).
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "platform/types.h"

namespace zodo {

// The records of the signature in the rich-text `Body` of `scratch`, whose
// body held `original` (the record stream it was written with, without a
// type word) before the body step, as item values: records only, each at
// most one item's bytes, cut at record boundaries. False, `items` empty,
// when the body holds no signature; `*why` (may be null) then says so in
// words when it was not simply absent (the sample paragraph was rewritten,
// a record does not walk, a record is longer than an item holds).
bool TakeRichTextSignature(notes::NOTEHANDLE scratch, const std::vector<notes::BYTE>& original,
                           std::vector<std::vector<notes::BYTE>>& items,
                           std::string* why = nullptr);

// Writes `html` (pictures as data: URLs) as rich text into the items
// `item` of `note` (replacing them), through the platform's HTML to rich
// text conversion. The platform's status.
notes::STATUS RichTextFromHtml(notes::NOTEHANDLE note, const char* item,
                               const icu::UnicodeString& html);

}  // namespace zodo
