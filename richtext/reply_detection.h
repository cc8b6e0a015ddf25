// Where the quoted history of a rich-text reply or forward starts: the
// tests the record walk of the rewrite (richtext/rich_text.h) runs at a
// record of the mail.
//
// Patterns: a paragraph whose first record is an empty text run followed
// by a collapsible section (the Notes client's reply); a section whose
// title begins with the common name of the answered mail's author
// (`InheritedFrom`), or any section of mail written by another program
// than a Notes client; text runs holding "----- Forwarded by",
// "-----Original Message-----", the dashed "Original Message" lines or
// any marker of FindReplyMarker (reply/reply_markers.h).
//
// Each test reads records after the one the walk stands at, within the
// same item only: `records`/`length` are the item's records (no type word)
// and `at` the offset of the current record. Every read is bounded by the
// item; a record that does not fit ends the test with false. The text-run
// test looks at no more than kMaxTextRunsTested runs.
//
// Sound choice: a paragraph whose marker stands after text of the user's
// own is not taken whole (the signature would land above the user's
// words); the split at the marker (FindTextMarker) places the signature
// inside that paragraph instead.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

#include "platform/types.h"
#include "reply/reply_markers.h"

namespace zodo {

inline constexpr int kMaxTextRunsTested = 11;

struct ReplyScan {
    notes::NOTEHANDLE mail{};
    const ReplyMarkerLists* lists = nullptr;  // may be null: none
    icu::UnicodeString form;                  // the mail's Form
};

// The earliest marker in `text` (UTF-16 position), or kNoReplyMarker.
std::int32_t FindTextMarker(const ReplyScan& scan, const icu::UnicodeString& text);

// The new-reply pattern at a paragraph record (IsEmailReplyNew): a
// paragraph definition (or none, when the paragraph reuses a style), a
// reference, an empty text run and a section the section test takes.
bool IsEmailReplyNew(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                     notes::DWORD at);
// The text-run test at a paragraph reference (IsEmailVAZUReply).
bool IsEmailVAZUReply(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                      notes::DWORD at);
// The text-run test after a paragraph definition.
bool IsReplyAfterDefinition(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                            notes::DWORD at);
// The forward test at a begin record, or a paragraph whose next record is
// one (IsEmailForward2).
bool IsEmailForward2(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                     notes::DWORD at);
// The section test at a begin record, or a paragraph whose next record is
// one.
bool IsSectionAt(const ReplyScan& scan, const notes::BYTE* records, notes::DWORD length,
                 notes::DWORD at);
// Whether a section titled `title` (LMBCS) holds the quoted history.
bool IsSectionReply(notes::NOTEHANDLE mail, const char* title, std::size_t length);

}  // namespace zodo
