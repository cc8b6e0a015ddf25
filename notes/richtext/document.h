// Rich text as a list of paragraphs and runs, and its record stream.
//
// What it is for. A TYPE_COMPOSITE value is a stream of CD records
// (platform/ods.h). People, tests and the converters work on the small
// model below instead: paragraphs of runs, each run a piece of text with
// its font, a line break, a link around text, a picture, or a record this
// model does not describe, kept byte for byte (`raw`). BuildRecords turns a
// Document into a record stream, ParseRecords the way back.
//
// Record shape written (and expected for an exact round trip):
//   [font table 0xFF8B, when a run names a font other than the standard
//   faces] then per paragraph: paragraph 0x81, in the first paragraph the
//   paragraph definition 0xFF82 (id 1), paragraph reference 0x83 (id 1),
//   then the runs: text 0xFF85 (LMBCS, NUL = line break), a colour record
//   (kSigTextColor) before a text record whose colour is not one of the
//   palette's, hotspot begin 0xFFAD (URL) ... hotspot end (kSigHotspotEnd)
//   for a link, graphic 153 + image header 125 + image segments 124 for a
//   picture, and for a collapsible section (the quoted history a Notes
//   client puts below a reply) an empty text record, then begin 221
//   (announcing 0xFFAD), the section's hotspot begin 0xFFAD (type
//   kHotspotTypeSection, 12 bytes, no data), begin 221 again and the title's
//   hotspot begin 0xFFAD (type kHotspotTypeSectionTitle, data: the title in
//   LMBCS and a NUL); the section ends with two end records kSigEnd
//   (announcing 0xFFAD), one for each begin.
//
// Fonts. Faces 0..4 are the standard faces, named "Roman", "Swiss",
// "Unicode", "Symbol" and "Typewriter"; a run without a font is face 1
// (Swiss). Any other name gets a face number from 5 up in the font table.
// Colours are "#rrggbb"; the text record's colour byte holds the nearest
// entry of the 16-colour palette, and a colour off the palette is kept
// exactly in the colour record before the text record.
//
// Sections. A section that the records never close is closed by the
// readers at the end of the document; an end without a section before it
// is a raw run.
//
// Ownership: a Document owns all its bytes. Limits against hostile input:
// ParseRecords walks with CDRecordWalker (bounded, never reads past the
// value); a record it cannot interpret becomes a raw run, so parsing never
// fails on content, only ERR_ODS on a broken record header.
//
// BUGS. Paragraph formatting (margins, alignment, tabs) is not described:
// a paragraph definition other than the default one comes back as a raw
// run. Picture types are GIF 1, JPEG 2, BMP 3 and, our own addition, PNG 4.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ods.h"
#include "platform/types.h"

namespace notes::richtext {

// Our own records (stored in databases: can't be changed).
constexpr WORD kSigTextColor = 0xFFC9;        // word form: flags byte, R, G, B (8 bytes)
constexpr WORD kSigHotspotEnd = 0x00A9;       // byte form, header only
constexpr WORD kHotspotTypeUrl = 7;           // CDHOTSPOTBEGIN.Type of a link; data = URL, NUL
constexpr WORD kSigEnd = 0x00DE;              // byte form, CDBEGINRECORD layout: closes a begin 221
constexpr WORD kHotspotTypeSection = 8;       // CDHOTSPOTBEGIN.Type of a collapsible section
constexpr WORD kHotspotTypeSectionTitle = 9;  // its title; data = title, NUL
constexpr WORD kDefaultPabId = 1;
constexpr std::size_t kMaxSegmentData = 10240;  // image bytes per segment record
constexpr std::size_t kFullTextRecord = 12000;  // a long text's records but the last

enum class ImageType : WORD { Unknown = 0, Gif = 1, Jpeg = 2, Bmp = 3, Png = 4 };

struct Run {
    // Section: a collapsible section starts here, `text` its title (UTF-8);
    // SectionEnd: the innermost open section ends here.
    enum class Kind { Text, Break, Image, Raw, Section, SectionEnd };
    Kind kind = Kind::Text;
    std::string text;  // UTF-8 (Text; Section: the title)
    bool bold = false, italic = false, underline = false, strike = false;
    std::string font;   // "" = the default face (Swiss)
    int size = 10;      // points
    std::string color;  // "" = black, else "#rrggbb" lower case
    std::string link;   // the URL of the link this run stands in ("" = none)
    // Image
    std::vector<BYTE> data;
    ImageType image_type = ImageType::Unknown;
    int width = 0, height = 0;
    // Raw: one whole record, header and pad byte excluded.
    std::vector<BYTE> record;
};

struct Paragraph {
    std::vector<Run> runs;
};

struct Document {
    std::vector<Paragraph> paragraphs;
};

// The picture type of `data` by its first bytes.
ImageType DetectImageType(const std::vector<BYTE>& data);
// Width and height read from a GIF, PNG, JPEG or BMP header; false when
// the header does not say.
bool ImageSize(const std::vector<BYTE>& data, int* width, int* height);

// Document -> record stream (no type word). Texts are translated to LMBCS.
std::vector<BYTE> BuildRecords(const Document& document);

// Record stream -> Document. `fonts` may hold the note's `$Fonts` value
// records (no type word) to name faces 5 and up; a font table inside the
// stream is used too. ERR_ODS when a record header is broken: `out` then
// holds what came before, the rest is lost.
STATUS ParseRecords(const BYTE* records, std::size_t length, Document* out,
                    std::string_view fonts = {});

// Cuts a record stream into item values (type word TYPE_COMPOSITE first)
// of at most `limit` bytes each, at record boundaries. A single record
// longer than the limit gets a value of its own.
std::vector<std::vector<BYTE>> SplitIntoItems(const std::vector<BYTE>& records,
                                              std::size_t limit = 65535);

// "#rrggbb" <-> RGB; false for anything else.
bool ParseColor(std::string_view text, BYTE rgb[3]);
std::string FormatColor(const BYTE rgb[3]);
// The 16-colour palette of the text record's colour byte.
const BYTE* PaletteColor(BYTE index);  // nullptr past the palette

}  // namespace notes::richtext
