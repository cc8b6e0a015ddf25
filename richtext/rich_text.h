// GetInsertionPoint: a signature written into the rich-text body of a mail.
//
// The mail's `Body` items are walked record by record and rewritten into
// one output (richtext/record_output.h): the mail's records are copied as
// they are; at the insertion point the signature's records are streamed
// in (richtext/signature_records.h) and the walk goes on. The insertion
// point is, in this order of preference:
//   - InsertAsHeader: before the mail's first paragraph (or first text
//     run, when the body opens with one);
//   - unless InsertAsFooter: the first place where the quoted history of
//     a reply or forward begins (richtext/reply_detection.h): a Notes
//     client's reply section, a section naming the answered mail's author,
//     a forward or "Original Message" line, any reply marker; a marker in
//     the middle of a text run splits the run around the signature;
//   - otherwise after the mail's last record.
// A signature placed inside a paragraph is followed by a new paragraph
// (with the mail's paragraph style), so the quoted text never runs on from
// the signature's last line. The mail's text runs (and hotspot texts) go
// through the configuration's modifier.
//
// Insert modes: 1 (new mail only) places nothing in a reply, 2 (replies
// only) nothing in new mail; with InsertAsHeader or InsertAsFooter the
// body is first searched for the quoted history to know which it is.
//
// The body is replaced only after a clean run, and only when a signature
// went in: the new items are cut at record boundaries to fit one item
// each. A body that cannot be rewritten is left exactly as it came (its
// old items are put back if writing the new ones fails), and the outcome
// says why.
//
// Limits: every read is bounded by its item (platform/ods.h's walker); a
// mail record that does not walk, a following `Body` item that is not
// rich text, a paragraph number that would pass 65535 or a record longer
// than one item holds leaves the body as it came. Cost: one pass over the
// body (two with an insert mode and a header or footer signature), output
// linear in its size.
#pragma once

#include <cstdint>

#include "base/copy_state.h"
#include "base/pipeline_observer.h"
#include "platform/types.h"
#include "richtext/text_records.h"

namespace zodo {

enum class RichTextResult : std::uint8_t {
    kInserted,     // the body was rewritten with the signature
    kUnchanged,    // nothing to place (insert mode): the body as it came
    kNotSignable,  // the body cannot take a signature: as it came, `reason` says why
    kError,        // the signature or the note failed: as it came, `reason` says why
};

struct RichTextOutcome {
    RichTextResult result = RichTextResult::kUnchanged;
    const char* reason = nullptr;  // static text
};

struct RichTextInsert {
    RichTextCopyState* state = nullptr;  // notes, look-ups, modifier, markers, mode, header flag
    bool insert_as_footer = false;
    const char* field = "ErizaVavMime";       // the signature field of the configuration
    FontShift fonts;                          // from MergeFontTables
    SignaturePlacement* placement = nullptr;  // filled for an observer (may be null)
};

RichTextOutcome GetInsertionPoint(const RichTextInsert& insert);

}  // namespace zodo
