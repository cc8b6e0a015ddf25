// Text records and pictures as the rich-text rewrite writes them.
//
// A text record (0xFF85) is its header, a 4-byte font id (face,
// attributes, colour, point size) and LMBCS text in which a NUL is a line
// break. The signature's faces 5 and up name entries of its font table;
// in the mail they move by the font-number offset that the font-table
// merge gave (richtext/font_tables.h), and a face the merge could not
// place (one past the signature's table, or beyond face 255) becomes the
// default face 1, so that no signature text takes a font of the mail's by
// accident.
//
// Limits: a text record holds at most kMaxTextRecordBytes of text; a
// longer expanded text is written as several records of the same font,
// cut between characters (so a 16-bit record length never wraps).
// Pictures are written in segments of at most kImageSegmentBytes.
#pragma once

#include <unicode/unistr.h>

#include <bitset>
#include <cstddef>
#include <string>

#include "platform/ods.h"
#include "platform/types.h"
#include "richtext/record_output.h"

namespace zodo {

inline constexpr std::size_t kMaxTextRecordBytes = 12000;
inline constexpr std::size_t kImageSegmentBytes = 10240;

// How the signature's faces land in the mail.
struct FontShift {
    notes::WORD offset = 0;  // added to faces 5 and up
    // The signature's faces (5..255) that the merged table holds at face +
    // offset. Empty with `all_known`: every face shifts (no table to
    // check against).
    std::bitset<256> known;
    bool all_known = true;
    // Face `face` of the signature as the mail's text record carries it.
    notes::BYTE Shift(notes::BYTE face) const;
};

// The fixed part of the text record at `record` (`length` bytes); false
// when it is not one.
bool ReadTextHeader(const notes::BYTE* record, std::size_t length, notes::CDTEXT& header);

// COPYCDTEXTRECORD: the record with its face shifted.
void COPYCDTEXTRECORD(RecordOutput& out, const notes::BYTE* record, std::size_t length,
                      const FontShift& fonts);

// WRITENEWCONTENTS: `text` as text records with the font of `header`
// (face shifted); CR LF and lone LF become NUL line breaks. An empty text
// writes the header alone (WriteEmptyStringBack).
void WRITENEWCONTENTS(RecordOutput& out, const notes::CDTEXT& header, const FontShift& fonts,
                      const icu::UnicodeString& text);

// LMBCS text whose NULs are line breaks as Unicode with U+0000 for each,
// each line converted on its own.
icu::UnicodeString LinesToUnicode(const char* text, std::size_t length);

// LMBCS of a text whose NULs are line breaks, each line converted on its
// own (no converter ever sees a NUL).
std::string LinesToLmbcs(const icu::UnicodeString& text);

// One text record of LMBCS text already converted (NUL = line break);
// a text longer than one record holds sets the output's error.
void WriteTextRecords(RecordOutput& out, notes::CDTEXT header, const char* text,
                      std::size_t length);

// InsertImageIntoRichTextStream: a graphic record, an image header and
// the picture's bytes in image segments. Nothing is written without bytes
// ("InsertImageIntoRichTextStream-NULL Pointer passed in", level 1).
void InsertImageIntoRichTextStream(RecordOutput& out, const notes::BYTE* data, std::size_t size,
                                   notes::WORD type);

}  // namespace zodo
