// MergeFontTables: the signature's fonts in the mail.
//
// A text run names its font by face number; faces 5 and up are entries of
// the document's font table (a CDFONTTABLE record, signature 0xFF8B, in
// the `$Fonts` item or at the start of the rich text itself). The
// signature's faces are moved past every face the mail uses: the offset
// is the mail's highest face less 4 (its face count for the usual table
// numbered from 5), the merged `$Fonts` holds the mail's entries unchanged
// and then the signature's, each with the offset added. Signature entries
// that would pass face 255 are left out; their text takes the default
// face (richtext/text_records.h, FontShift).
//
// The merge is planned here and written by CommitFontTable only once the
// body was rewritten, so a mail whose body stays as it came keeps its
// `$Fonts` as it came too.
//
// Limits: a table's entries are read only as far as its record holds them
// (its count is not trusted); at most 251 faces (5..255) are merged.
#pragma once

#include <vector>

#include "platform/types.h"
#include "richtext/text_records.h"

namespace zodo {

struct FontMerge {
    FontShift shift;
    bool write = false;              // the mail's `$Fonts` becomes `table`
    std::vector<notes::BYTE> table;  // one CDFONTTABLE record
};

// Plans the merge of the configuration's `$Fonts` (and the font tables in
// the signature items `field`) into `mail`. False only when memory runs
// out ("RichText::MergeFontTables Failed to allocate Buffer"); a missing
// or malformed table is logged and merges nothing.
bool MergeFontTables(notes::NOTEHANDLE mail, notes::NOTEHANDLE config_note, const char* field,
                     FontMerge& merge);

// Writes the planned `$Fonts` into the mail. False (logged) when it could
// not be written.
bool CommitFontTable(notes::NOTEHANDLE mail, const FontMerge& merge);

}  // namespace zodo
