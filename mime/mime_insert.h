// Merging an expanded signature into the user's text part of a MIME mail.
//
// CopyHTMLField picks the user's HTML (or plain-text) part that receives
// the signature, MergeData decides where in its decoded text it goes — at
// the top (InsertAsHeader), above the quoted history of a reply
// (FindReplyMarker), before "</body>" or at the end — and RewriteTextPart
// writes the merged text back with a fresh header in the chosen charset and
// transfer encoding. A signature goes into at most one part per kind.
//
// Charset and transfer encoding: with UseEmailCharset the part's own charset
// and encoding are tried first, then the configuration's; without it the
// configuration's. Every attempt is strict: a character the charset cannot
// hold fails it rather than being substituted, and the signature then goes
// out in UTF-8 and base64 for the rest of the message. The declared
// transfer encoding always carries the bytes written (mime/text_encoding.h).
//
// The rewritten part keeps its boundary line and its "MIME-Version" field
// (when it is the message's root part); its other header lines become
//   Content-Type: text/html; charset="..."      (or text/plain)
//   Content-Transfer-Encoding: ...
//
// Failures set the parts' error flag and are logged at level 1; the driver
// then leaves the message as it was. A new-only or reply-only signature that
// does not apply is no failure: the text stays and ReplyNoCopy is set.
//
// Limits: an inline part's bytes stay within its item (65535 bytes less a
// reserve of 24); content held in a database object has no such bound.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>

#include "base/configuration_collection.h"
#include "base/pipeline_observer.h"
#include "mime/merged_text.h"
#include "mime/mime_parts.h"
#include "platform/types.h"
#include "reply/reply_markers.h"

namespace zodo {

// What the merge needs to know of the message and its configuration.
struct MergeContext {
    notes::NOTEHANDLE mail{};         // the mail note (its form for the reply markers)
    notes::NOTEHANDLE config_note{};  // the configuration applied (its name for log lines)
    const ReplyMarkerLists* markers = nullptr;  // the administrator's reply markers
    // Where the signature went, for the message's observer (null: nobody
    // observes; mime/signature_placement.h).
    SignaturePlacement* placement = nullptr;
};

// Inserts `signature` into the first user part of its kind (HTML when
// `html`) that takes it. `signatureHeader` is the header of the signature's
// own part (empty for a signature from a text item).
void CopyHTMLField(MimeParts& parts, const MergeContext& context, MimeStructureInfo& info,
                   ConfigurationCollection& collection, const icu::UnicodeString& signature,
                   const icu::UnicodeString& signatureHeader, bool html);

// Merges `signature` into part `index`'s text; true when `out` is to be
// written to the part. `mode`: 0 any mail, 1 new mail only, 2 replies only.
// `notLast`: a later part of the same kind follows.
bool MergeData(MimeParts& parts, const MergeContext& context, std::size_t index, MergedText& out,
               const icu::UnicodeString& signature, std::uint32_t mode, bool insertAsHeader,
               bool insertAsFooter, bool notLast, bool html);

// `text` and `tail` with `signature` before the text's first "</body>"
// (any letter case), or after the tail when the text has none. As pieces:
// the text may be the whole of a large part.
void InsertBeforeBodyEnd(MergedText& out, const icu::UnicodeString& signature,
                         const icu::UnicodeString& text,
                         const icu::UnicodeString& tail = icu::UnicodeString());
// The same joined into one string.
void InsertBeforeBodyEnd(icu::UnicodeString& out, const icu::UnicodeString& signature,
                         const icu::UnicodeString& text,
                         const icu::UnicodeString& tail = icu::UnicodeString());

// Encodes `merged` and replaces part `index`'s header and content with it.
// `merged` is emptied on the way, and the part's decoded text forgotten.
bool RewriteTextPart(MimeParts& parts, std::size_t index, const MergeContext& context,
                     MimeStructureInfo& info, ConfigurationCollection& collection,
                     MergedText& merged, bool html);

// Turns the message's user plain-text part (info.PlainIndex) into an HTML
// part: the text entity-escaped, line breaks as "<br>", inside
// <font size=2 face="sans-serif">. `info` then describes an HTML message.
bool ConvertPlainTextToHTML(MimeParts& parts, MimeStructureInfo& info);

// Copies a part of the signature that is not its text (a picture) into the
// related container of the HTML part that took the signature (made when
// it has none), or, for an attachment, into the message's top-level mixed
// container (made when it has none); given as an item value after its type
// word. True without copying when the signature was not merged
// (ReplyNoCopy). False when no HTML part took the signature, or the
// part's content lives in a database object of the configuration database.
bool CreateNewRelatedItem(MimeParts& parts, MimeStructureInfo& info,
                          const notes::BYTE* canonicalPart, std::size_t length);

}  // namespace zodo
