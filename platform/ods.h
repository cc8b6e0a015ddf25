// On-disk structures: the canonical byte layouts of MIME parts, file
// objects and rich-text (CD) records, and the operations that convert them
// between that layout and the host structures declared here.
//
// What it is for. Item values the add-in reads raw (a `body` MIME part, a
// `$FILE` object reference, a rich-text record stream) hold these
// structures in their canonical form: little-endian, packed, no implicit
// padding. The add-in never lays them out by hand: it asks ODSLength for
// the canonical size of a structure type, ODSReadMemory to turn canonical
// bytes into a host structure and ODSWriteMemory for the way back, and
// walks a rich-text value with EnumCompositeMemory or CDRecordWalker.
//
// STORAGE CONTRACT. Every layout, structure-type code and record signature
// below is stored in databases. None of them can change without breaking
// existing files. The canonical length of each type is listed beside it and
// checked by tests/ods.
//
// Limits against hostile input. Every read takes the end of the buffer it
// reads from and fails with ERR_ODS, reading nothing past that end, when the
// structure does not fit. The record walker stops with ERR_ODS at the first
// record whose header or length does not fit the value; each step advances
// at least two bytes, so a walk over n bytes visits at most n/2 records.
//
// Ownership. Nothing here allocates; pointers handed to callbacks point into
// the caller's buffer and are valid as long as that buffer is.
//
// BUGS. The rich-text records carry only the fixed parts of their
// structures; the variable data that follows (text, font faces, image
// bytes, resource strings) is the caller's to read, bounded by the record
// length. A record whose length reads 0 is stepped over by its header as
// the server's walker counts it: 2 bytes (byte form), 4 (word form) and 8
// for the long form (the host size of its header, not its 6 canonical
// bytes), so the walk always advances; a zero-length long record in the
// last 6 or 7 bytes ends the walk at the end of the value.
#pragma once

#include <cstddef>

#include "platform/status.h"
#include "platform/types.h"
#if __has_include("platform/nsf_object.h")
#include "platform/nsf_object.h"  // OBJECT_FILE
#else
namespace notes {
constexpr WORD OBJECT_FILE = 0x0000;
}
#endif

namespace notes {

// Structure-type codes for ODSLength / ODSReadMemory / ODSWriteMemory.
// Stored in databases (they name layouts): can't be changed.
enum : WORD {
    ODS_FILEOBJECT = 58,        // FILEOBJECT, 36 bytes
    ODS_CDPARAGRAPH = 109,      // CDPARAGRAPH, 2 bytes
    ODS_CDPABDEFINITION = 110,  // CDPABDEFINITION, 70 bytes
    ODS_CDPABREFERENCE = 111,   // CDPABREFERENCE, 4 bytes
    ODS_CDTEXT = 113,           // CDTEXT, 8 bytes
    ODS_CDFONTTABLE = 119,      // CDFONTTABLE, 6 bytes
    ODS_CFONTFACE = 120,        // CFONTFACE, 34 bytes
    ODS_CDGRAPHIC = 166,        // CDGRAPHIC, 28 bytes
    ODS_BSIG = 229,             // BSIG, 2 bytes
    ODS_WSIG = 230,             // WSIG, 4 bytes
    ODS_LSIG = 231,             // LSIG, 6 bytes
    ODS_CDHOTSPOTBEGIN = 308,   // CDHOTSPOTBEGIN, 12 bytes (also read for 0xFFAC records)
    ODS_CDRESOURCE = 320,       // CDRESOURCE, 26 bytes
    ODS_CDBEGINRECORD = 577,    // CDBEGINRECORD, 6 bytes
    ODS_MIME_PART = 639,        // MIME_PART, 24 bytes
    ODS_CDIMAGEHEADER = 705,    // CDIMAGEHEADER, 28 bytes
    ODS_CDIMAGESEGMENT = 706,   // CDIMAGESEGMENT, 10 bytes
};

// Rich-text record signatures as the record walk reports them: the low byte
// for byte-form records, the whole word for word- and long-form records.
// Stored in databases: can't be changed.
enum : WORD {
    SIG_CD_IMAGESEGMENT = 0x007C,  // 124, long form
    SIG_CD_IMAGEHEADER = 0x007D,   // 125, long form
    SIG_CD_PARAGRAPH = 0x0081,     // 129, byte form
    SIG_CD_PABREFERENCE = 0x0083,  // 131, byte form
    SIG_CD_GRAPHIC = 0x0099,       // 153, long form
    SIG_CD_BEGIN = 0x00DD,         // 221, byte form
    SIG_CD_PABDEFINITION = 0xFF82,
    SIG_CD_TEXT = 0xFF85,
    SIG_CD_FONTTABLE = 0xFF8B,
    SIG_CD_HOTSPOTTEXT = 0xFFAC,
    SIG_CD_HOTSPOTBEGIN = 0xFFAD,
    SIG_CD_HREF = 0xFFF6,
};

// --- Record headers -------------------------------------------------------
// The first word of a record decides its form: high byte 0x00 long form,
// 0xFF word form, anything else byte form (low byte signature, high byte
// length). Lengths include the header; records start at even offsets.
struct BSIG {  // 2 bytes: Signature, Length
    BYTE Signature = 0;
    BYTE Length = 0;
};
struct WSIG {  // 4 bytes: Signature, Length
    WORD Signature = 0;
    WORD Length = 0;
};
struct LSIG {  // 6 bytes: Signature (word), Length (dword)
    WORD Signature = 0;
    DWORD Length = 0;
};

// --- MIME part (type code 639) -------------------------------------------
// Canonical layout, 24 bytes: wVersion @0, 2 reserved bytes @2, dwFlags @4,
// cPartType @8, cSpare @9, wByteCount @10, wBoundaryLen @12, wHeadersLen
// @14, wSpare @16, 2 reserved bytes @18, dwSpare @20. The reserved bytes
// keep every field on its natural alignment; they are written as zero and
// ignored on read. Variable data follows: boundary, headers, content.
struct MIME_PART {
    WORD wVersion = 0;
    DWORD dwFlags = 0;
    BYTE cPartType = 0;
    BYTE cSpare = 0;
    WORD wByteCount = 0;    // boundary + headers + inline content
    WORD wBoundaryLen = 0;  // boundary bytes at the start of the variable data
    WORD wHeadersLen = 0;   // header bytes after the boundary
    WORD wSpare = 0;
    DWORD dwSpare = 0;
};
// MIME_PART flags. Stored in databases: can't be changed.
enum : DWORD {
    MIME_PART_HAS_BOUNDARY = 0x00000001,
    MIME_PART_HAS_HEADERS = 0x00000002,
    MIME_PART_BODY_IN_DBOBJECT = 0x00000004,
    MIME_PART_SHARED_DBOBJECT = 0x00000008,
};
// MIME_PART part types. Stored in databases.
enum : BYTE {
    MIME_PART_PROLOG = 1,
    MIME_PART_BODY = 2,
    MIME_PART_EPILOG = 3,
};
constexpr WORD MIME_PART_VERSION = 2;

// --- File object (type code 58) -------------------------------------------
// Canonical layout, 36 bytes, in field order: ObjectType 2, RRV 4,
// FileNameLength 2, HostType 2, CompressionType 2, FileAttributes 2, Flags 2,
// FileSize 4, FileCreated 8, FileModified 8. The file name (FileNameLength
// bytes, LMBCS, not terminated) follows the structure in a `$FILE` value.
struct OBJECT_DESCRIPTOR {
    WORD ObjectType = 0;
    DWORD RRV = 0;  // the object's identifier in its database
};
struct FILEOBJECT {
    OBJECT_DESCRIPTOR Header;
    WORD FileNameLength = 0;
    WORD HostType = 0;
    WORD CompressionType = 0;
    WORD FileAttributes = 0;
    WORD Flags = 0;
    DWORD FileSize = 0;
    TIMEDATE FileCreated;
    TIMEDATE FileModified;
};
// Stored in databases. FILEOBJECT.Header.ObjectType of an attachment is
// OBJECT_FILE, declared with the object operations.
enum : WORD {
    HOST_STREAM = 0x0F00,    // attachment made from a byte stream
    COMPRESS_NONE = 0,       // FILEOBJECT.CompressionType
    FILEFLAG_SIGN = 0x0001,  // FILEOBJECT.Flags: the object is signed
};

// --- Rich-text records ------------------------------------------------------
struct CDPARAGRAPH {  // signature 0x81, 2 bytes: header only
    BSIG Header;
};

constexpr int MAXTABS = 20;
// Signature 0xFF82, 70 bytes: header 4, nine words (PABID .. Tabs), Tab[20]
// words, Flags 2, TabTypes 4, Flags2 2.
struct CDPABDEFINITION {
    WSIG Header;
    WORD PABID = 0;
    WORD JustifyMode = 0;
    WORD LineSpacing = 0;
    WORD ParagraphSpacingBefore = 0;
    WORD ParagraphSpacingAfter = 0;
    WORD LeftMargin = 0;   // twips
    WORD RightMargin = 0;  // twips, 0 = the page's right edge
    WORD FirstLineLeftMargin = 0;
    WORD Tabs = 0;
    WORD Tab[MAXTABS] = {};
    WORD Flags = 0;
    DWORD TabTypes = 0;
    WORD Flags2 = 0;
};

struct CDPABREFERENCE {  // signature 0x83, 4 bytes
    BSIG Header;
    WORD PABID = 0;
};

// A text run's font: four bytes in this order. Faces 0..4 are the standard
// faces; 5 and up index the document's font table.
struct FONTID {
    BYTE Face = 0;
    BYTE Attrib = 0;
    BYTE Color = 0;
    BYTE PointSize = 0;
};
struct CDTEXT {  // signature 0xFF85, 8 bytes; the LMBCS text follows (NUL = line break)
    WSIG Header;
    FONTID FontID;
};

struct CDFONTTABLE {  // signature 0xFF8B, 6 bytes; `Fonts` CFONTFACE entries follow
    WSIG Header;
    WORD Fonts = 0;
};
constexpr int MAXFACESIZE = 32;
struct CFONTFACE {  // 34 bytes
    BYTE Face = 0;
    BYTE Family = 0;
    char Name[MAXFACESIZE] = {};  // zero-terminated unless all 32 bytes are used
};

struct CDBEGINRECORD {  // signature 221 (byte form), 6 bytes
    BSIG Header;
    WORD Version = 0;
    WORD Signature = 0;  // the signature of the record this one opens
};

// Signatures 0xFFAD (hotspot begin) and 0xFFAC (hotspot text), 12 bytes;
// DataLength bytes of data follow (2 more bytes first when flag bit 26 is set).
struct CDHOTSPOTBEGIN {
    WSIG Header;
    WORD Type = 0;
    DWORD Flags = 0;
    WORD DataLength = 0;
};
constexpr DWORD HOTSPOTREC_RUNFLAG_SIGNED = 0x04000000;  // bit 26

// Signature 0xFFF6, 26 bytes: header 4, Flags 4, Type 2, ResourceClass 2,
// Length1 2, ServerHintLength 2, FileHintLength 2, Reserved 8. Then the
// server hint, the file hint and Length1 bytes of the resource string.
struct CDRESOURCE {
    WSIG Header;
    DWORD Flags = 0;
    WORD Type = 0;  // CDRESOURCE_TYPE_*
    WORD ResourceClass = 0;
    WORD Length1 = 0;
    WORD ServerHintLength = 0;
    WORD FileHintLength = 0;
    BYTE Reserved[8] = {};
};
enum : WORD { CDRESOURCE_TYPE_EMPTY = 0, CDRESOURCE_TYPE_URL = 1 };

struct RECTSIZE {
    WORD width = 0;
    WORD height = 0;
};
struct CROPRECT {
    WORD left = 0;
    WORD top = 0;
    WORD right = 0;
    WORD bottom = 0;
};
// Signature 153 (long form), 28 bytes: header 6, DestSize 4, CropSize 4,
// CropOffset 8, fResize 2, Version 1, bFlags 1, wReserved 2.
struct CDGRAPHIC {
    LSIG Header;
    RECTSIZE DestSize;
    RECTSIZE CropSize;
    CROPRECT CropOffset;
    WORD fResize = 0;
    BYTE Version = 0;
    BYTE bFlags = 0;
    WORD wReserved = 0;
};

// Signature 125 (long form), 28 bytes: header 6, ImageType 2, Width 2,
// Height 2, ImageDataSize 4, SegCount 4, Flags 4, Reserved 4.
struct CDIMAGEHEADER {
    LSIG Header;
    WORD ImageType = 0;  // 1 GIF, 2 JPEG, 3 BMP, 4 PNG
    WORD Width = 0;
    WORD Height = 0;
    DWORD ImageDataSize = 0;
    DWORD SegCount = 0;
    DWORD Flags = 0;
    DWORD Reserved = 0;
};

// Signature 124 (long form), 10 bytes; SegSize bytes of image data follow
// (DataSize of them meaningful, the rest a zero pad byte).
struct CDIMAGESEGMENT {
    LSIG Header;
    WORD DataSize = 0;
    WORD SegSize = 0;
};

// --- Conversion operations --------------------------------------------------

// Canonical length in bytes of one structure of `type`; 0 for an unknown type.
WORD ODSLength(WORD type);

// Reads `count` consecutive canonical structures of `type` from *src into
// the host array `out` (which must be of the matching host type) and
// advances *src past them. Returns ERR_ODS, reading and advancing nothing,
// when they do not fit before `end`; ERR_BAD_PARAM for an unknown type or a
// null pointer.
STATUS ODSReadMemory(const BYTE** src, const BYTE* end, WORD type, void* out, WORD count);

// Writes `count` host structures of `type` from `in` in canonical form at
// *dst and advances *dst. ERR_ODS when they do not fit before `end` (nothing
// written); ERR_BAD_PARAM for an unknown type or a null pointer.
STATUS ODSWriteMemory(BYTE** dst, BYTE* end, WORD type, const void* in, WORD count);

// Typed forms: the structure type follows from the host type.
template <class T>
struct OdsTypeOf;
#define ZODO_ODS_TYPE(T, code)              \
    template <>                             \
    struct OdsTypeOf<T> {                   \
        static constexpr WORD value = code; \
    }
ZODO_ODS_TYPE(BSIG, ODS_BSIG);
ZODO_ODS_TYPE(WSIG, ODS_WSIG);
ZODO_ODS_TYPE(LSIG, ODS_LSIG);
ZODO_ODS_TYPE(MIME_PART, ODS_MIME_PART);
ZODO_ODS_TYPE(FILEOBJECT, ODS_FILEOBJECT);
ZODO_ODS_TYPE(CDPARAGRAPH, ODS_CDPARAGRAPH);
ZODO_ODS_TYPE(CDPABDEFINITION, ODS_CDPABDEFINITION);
ZODO_ODS_TYPE(CDPABREFERENCE, ODS_CDPABREFERENCE);
ZODO_ODS_TYPE(CDTEXT, ODS_CDTEXT);
ZODO_ODS_TYPE(CDFONTTABLE, ODS_CDFONTTABLE);
ZODO_ODS_TYPE(CFONTFACE, ODS_CFONTFACE);
ZODO_ODS_TYPE(CDBEGINRECORD, ODS_CDBEGINRECORD);
ZODO_ODS_TYPE(CDHOTSPOTBEGIN, ODS_CDHOTSPOTBEGIN);
ZODO_ODS_TYPE(CDRESOURCE, ODS_CDRESOURCE);
ZODO_ODS_TYPE(CDGRAPHIC, ODS_CDGRAPHIC);
ZODO_ODS_TYPE(CDIMAGEHEADER, ODS_CDIMAGEHEADER);
ZODO_ODS_TYPE(CDIMAGESEGMENT, ODS_CDIMAGESEGMENT);
#undef ZODO_ODS_TYPE

template <class T>
STATUS ODSRead(const BYTE*& src, const BYTE* end, T& out) {
    return ODSReadMemory(&src, end, OdsTypeOf<T>::value, &out, 1);
}
template <class T>
STATUS ODSWrite(BYTE*& dst, BYTE* end, const T& in) {
    return ODSWriteMemory(&dst, end, OdsTypeOf<T>::value, &in, 1);
}
template <class T>
WORD ODSLengthOf() {
    return ODSLength(OdsTypeOf<T>::value);
}

// --- Rich-text record walk ----------------------------------------------

enum class CDHeaderForm : BYTE { Byte = 2, Word = 4, Long = 6 };  // value = header bytes

// One record as the walk sees it. `record` points at its first byte (the
// header) inside the walked buffer; `length` is the record length from its
// header (when the stored length is 0: the header size, 8 for the long
// form) and never reaches past the buffer.
struct CDRecord {
    const BYTE* record = nullptr;
    DWORD offset = 0;  // from the start of the walked buffer
    WORD signature = 0;
    CDHeaderForm form = CDHeaderForm::Byte;
    DWORD length = 0;
    // The bytes after the header, `length` minus the header size of them.
    const BYTE* data() const { return record + static_cast<BYTE>(form); }
    DWORD data_length() const { return length - static_cast<BYTE>(form); }
};

// Reads the record header at `p` (at most `available` bytes there) into
// `out`. ERR_ODS when the header or the record does not fit, or the length
// is shorter than the header and not 0.
STATUS CDReadRecordHeader(const BYTE* p, DWORD available, CDRecord& out);

// Walks a record stream (the value of a TYPE_COMPOSITE item without its
// leading type word) from its first record. Calls `action` for each record
// in order; a non-zero result stops the walk and is returned. A record that
// does not fit ends the walk with ERR_ODS after the records before it were
// handed out. A missing pad byte after a final odd-length record is
// accepted. Returns NOERROR after the last record.
using CDRecordAction = STATUS (*)(const CDRecord& record, void* context);
STATUS EnumCompositeMemory(const BYTE* records, DWORD length, CDRecordAction action, void* context);

// The same walk as an iterator: while (walker.Next(rec)) {...}; then
// walker.status() is NOERROR at a clean end, ERR_ODS at a broken record.
class CDRecordWalker {
  public:
    CDRecordWalker(const BYTE* records, DWORD length) : base_(records), length_(length) {}
    bool Next(CDRecord& out);
    STATUS status() const { return status_; }
    DWORD position() const { return pos_; }

  private:
    const BYTE* base_;
    DWORD length_;
    DWORD pos_ = 0;
    STATUS status_ = NOERROR;
};

}  // namespace notes
