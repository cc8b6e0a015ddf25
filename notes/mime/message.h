// The platform's model of one RFC 822 / MIME message on its way into or out
// of a note: the top-level header fields and the MIME parts as they become
// `body` items.
//
// What it is for. ParseMessage (parser.h) fills a ParsedMessage from mail
// text; SerializeMessage (serializer.h) turns one back into mail text;
// part_item.h encodes each Part as a MIME_PART item value; header_items.h
// maps the header fields to note items. Nothing here touches a database.
//
// The shape. The body of a message is the concatenation, in order, of every
// part's boundary, header and content bytes:
//   - a prolog opens a multipart container: boundary = the delimiter line
//     that opened the container inside its parent ("" at the top), headers =
//     the container's header block with its blank line, content = preamble;
//   - a body part is one leaf: boundary = its delimiter line ("--B" CR LF),
//     headers = its header block with the blank line, content = its bytes up
//     to (not including) the next delimiter line, so the CR LF before a
//     delimiter stays with the content;
//   - an epilog closes a container: boundary = the close delimiter line
//     ("--B--" CR LF), headers empty, content = the epilogue text.
// All bytes are kept exactly as they came (after line-end normalisation):
// folding, spacing, 8-bit junk, transport padding on delimiter lines.
//
// The top entity is special: its header block holds both the message's own
// fields (From, Subject, Received, ...) and its MIME fields (the Content-*
// fields). `fields` lists all of them in order; the first part's headers hold
// only the MIME fields (and the blank line ending the block), because the
// message fields become note items.
//
// Ownership: a ParsedMessage owns all its bytes; nothing points into the
// parsed input. MessageSlices (below) is the exception, made for the
// importer: its part content points into the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ods.h"
#include "platform/types.h"

namespace notes::mime {

// Named limits against hostile input (the parser's behaviour past each is
// described in parser.h).
struct Limits {
    std::size_t max_field_bytes = 16384;         // one header field, folding included
    std::size_t max_header_block_bytes = 32768;  // one entity's header block
    std::size_t max_fields = 1000;               // fields in one header block
    std::size_t max_boundary_length = 256;       // a boundary parameter's value
    std::size_t max_delimiter_line = 1000;       // a delimiter line with its padding
    std::size_t max_depth = 32;                  // nested multipart containers
    std::size_t max_parts = 1000;                // MIME parts (body items) per message
};

enum class FieldKind : std::uint8_t {
    Message,  // becomes a note item (From, Subject, Received, MIME-Version, ...)
    Mime,     // a Content-* field of the top entity: lives in the first part's headers
};

struct HeaderField {
    std::string raw;   // "Name: value" with folding and the final CR LF, as it came
    std::string name;  // the field name as written, without trailing blanks
    FieldKind kind = FieldKind::Message;

    // The value: everything after the colon, still folded, without the
    // final line break.
    std::string_view Value() const;
};

struct Part {
    BYTE type = MIME_PART_BODY;  // MIME_PART_PROLOG, _BODY or _EPILOG
    DWORD flags = 0;             // MIME_PART flags: has boundary 1, has headers 2
    std::string boundary;
    std::string headers;
    std::string content;
};

// What the parser met that was not well-formed. Collected as flags and
// reported once; none of them stops the import.
enum Defect : unsigned {
    kDefectNone = 0,
    kDefectLineEnds = 1u << 0,          // bare CR or LF line ends were normalised
    kDefectHeaderLine = 1u << 1,        // a header block ended at a line that is no field
    kDefectNoBlankLine = 1u << 2,       // a header block did not end with a blank line
    kDefectFieldTooLong = 1u << 3,      // a field passed max_field_bytes
    kDefectHeaderTooLong = 1u << 4,     // a block passed max_header_block_bytes or max_fields
    kDefectNoBoundary = 1u << 5,        // multipart without a usable boundary parameter
    kDefectNoDelimiter = 1u << 6,       // a multipart body without any delimiter line
    kDefectNoCloseDelimiter = 1u << 7,  // a container ended without its close delimiter
    kDefectTooDeep = 1u << 8,           // nesting passed max_depth
    kDefectTooManyParts = 1u << 9,      // the part count reached max_parts
    kDefect8BitHeader = 1u << 10,       // 8-bit bytes in a header field
};

struct ParsedMessage {
    std::vector<HeaderField> fields;  // the top entity's header block, in order
    std::vector<Part> parts;          // the `body` items, in order; never empty after a parse
    unsigned defects = kDefectNone;
};

// The same message with each part's content a slice of the text it was
// parsed from instead of a copy (ParseMessageSlices, parser.h): the
// importer stores large content straight from the mail text. The slices
// are valid while that text is.
struct PartSlice {
    Part part;                 // its content left empty
    std::string_view content;  // the content, inside the parsed text
};

struct MessageSlices {
    std::vector<HeaderField> fields;
    std::vector<PartSlice> parts;
    unsigned defects = kDefectNone;
};

// Case-insensitive ASCII comparison of field names and tokens.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace notes::mime
