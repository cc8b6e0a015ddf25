// Field tables of the canonical layouts (see layouts.h). STORAGE CONTRACT.
#include "notes/ods/layouts.h"

#include <array>

#include "platform/ods.h"

namespace notes::ods {

namespace {

// F maps one element of `width` bytes at the member's host offset. A maps `n` consecutive elements
// from that member, so A(FILEOBJECT, FileCreated.Innards, 4, 2) is two 4-byte values, 8 canonical
// bytes.
#define F(T, member, width)           \
    Field {                           \
        offsetof(T, member), width, 1 \
    }
#define A(T, member, width, n)        \
    Field {                           \
        offsetof(T, member), width, n \
    }
// PAD has host offset kPad, so it maps to no member. It becomes n zero bytes on write and n
// skipped bytes on read.
#define PAD(n)     \
    Field {        \
        kPad, 1, n \
    }

// The three signature headers differ only in widths, 1+1, 2+2 and 2+4 bytes. That gives the 2, 4
// and 6 asserted below.
constexpr Field kBsig[] = {F(BSIG, Signature, 1), F(BSIG, Length, 1)};
constexpr Field kWsig[] = {F(WSIG, Signature, 2), F(WSIG, Length, 2)};
constexpr Field kLsig[] = {F(LSIG, Signature, 2), F(LSIG, Length, 4)};

// 24 bytes; the two pads keep the natural alignment of the fields.
constexpr Field kMimePart[] = {
    F(MIME_PART, wVersion, 2),     PAD(2),
    F(MIME_PART, dwFlags, 4),      F(MIME_PART, cPartType, 1),
    F(MIME_PART, cSpare, 1),       F(MIME_PART, wByteCount, 2),
    F(MIME_PART, wBoundaryLen, 2), F(MIME_PART, wHeadersLen, 2),
    F(MIME_PART, wSpare, 2),       PAD(2),
    F(MIME_PART, dwSpare, 4),
};

// Canonical bytes follow table order, not host member order, so reordering entries changes stored
// bytes even if the host struct is unchanged. The total is 2+4+2+2+2+2+2+4+8+8 = 36.
constexpr Field kFileObject[] = {
    F(FILEOBJECT, Header.ObjectType, 2),
    F(FILEOBJECT, Header.RRV, 4),
    F(FILEOBJECT, FileNameLength, 2),
    F(FILEOBJECT, HostType, 2),
    F(FILEOBJECT, CompressionType, 2),
    F(FILEOBJECT, FileAttributes, 2),
    F(FILEOBJECT, Flags, 2),
    F(FILEOBJECT, FileSize, 4),
    A(FILEOBJECT, FileCreated.Innards, 4, 2),
    A(FILEOBJECT, FileModified.Innards, 4, 2),
};

// Only the byte-form header is stored for a paragraph.
constexpr Field kParagraph[] = {F(CDPARAGRAPH, Header.Signature, 1),
                                F(CDPARAGRAPH, Header.Length, 1)};

// There are 22 bytes before Tab and 8 after it. The asserted 70 therefore holds only while Tab
// spans 40 bytes, that is, MAXTABS is 20.
constexpr Field kPabDefinition[] = {
    F(CDPABDEFINITION, Header.Signature, 2),
    F(CDPABDEFINITION, Header.Length, 2),
    F(CDPABDEFINITION, PABID, 2),
    F(CDPABDEFINITION, JustifyMode, 2),
    F(CDPABDEFINITION, LineSpacing, 2),
    F(CDPABDEFINITION, ParagraphSpacingBefore, 2),
    F(CDPABDEFINITION, ParagraphSpacingAfter, 2),
    F(CDPABDEFINITION, LeftMargin, 2),
    F(CDPABDEFINITION, RightMargin, 2),
    F(CDPABDEFINITION, FirstLineLeftMargin, 2),
    F(CDPABDEFINITION, Tabs, 2),
    A(CDPABDEFINITION, Tab, 2, MAXTABS),
    F(CDPABDEFINITION, Flags, 2),
    F(CDPABDEFINITION, TabTypes, 4),
    F(CDPABDEFINITION, Flags2, 2),
};

// A byte-form header followed by the 2-byte PABID, 4 bytes in all.
constexpr Field kPabReference[] = {F(CDPABREFERENCE, Header.Signature, 1),
                                   F(CDPABREFERENCE, Header.Length, 1),
                                   F(CDPABREFERENCE, PABID, 2)};

// The four FontID parts are stored as separate single bytes, so the host's packing of FontID does
// not affect the 8 canonical bytes.
constexpr Field kText[] = {
    F(CDTEXT, Header.Signature, 2), F(CDTEXT, Header.Length, 2), F(CDTEXT, FontID.Face, 1),
    F(CDTEXT, FontID.Attrib, 1),    F(CDTEXT, FontID.Color, 1),  F(CDTEXT, FontID.PointSize, 1),
};

constexpr Field kFontTable[] = {F(CDFONTTABLE, Header.Signature, 2),
                                F(CDFONTTABLE, Header.Length, 2), F(CDFONTTABLE, Fonts, 2)};

// Name is copied as MAXFACESIZE raw single bytes; no terminator is looked for.
constexpr Field kFontFace[] = {F(CFONTFACE, Face, 1), F(CFONTFACE, Family, 1),
                               A(CFONTFACE, Name, 1, MAXFACESIZE)};

// This table has its own Signature field after the byte-form header; Header.Signature and
// Signature are stored separately.
constexpr Field kBeginRecord[] = {F(CDBEGINRECORD, Header.Signature, 1),
                                  F(CDBEGINRECORD, Header.Length, 1), F(CDBEGINRECORD, Version, 2),
                                  F(CDBEGINRECORD, Signature, 2)};

constexpr Field kHotspotBegin[] = {
    F(CDHOTSPOTBEGIN, Header.Signature, 2),
    F(CDHOTSPOTBEGIN, Header.Length, 2),
    F(CDHOTSPOTBEGIN, Type, 2),
    F(CDHOTSPOTBEGIN, Flags, 4),
    F(CDHOTSPOTBEGIN, DataLength, 2),
};

constexpr Field kResource[] = {
    F(CDRESOURCE, Header.Signature, 2),
    F(CDRESOURCE, Header.Length, 2),
    F(CDRESOURCE, Flags, 4),
    F(CDRESOURCE, Type, 2),
    F(CDRESOURCE, ResourceClass, 2),
    F(CDRESOURCE, Length1, 2),
    F(CDRESOURCE, ServerHintLength, 2),
    F(CDRESOURCE, FileHintLength, 2),
    A(CDRESOURCE, Reserved, 1, 8),
};

// 2+4 header bytes, eight 2-byte size and crop fields, then 2+1+1+2 give the asserted 28.
constexpr Field kGraphic[] = {
    F(CDGRAPHIC, Header.Signature, 2), F(CDGRAPHIC, Header.Length, 4),
    F(CDGRAPHIC, DestSize.width, 2),   F(CDGRAPHIC, DestSize.height, 2),
    F(CDGRAPHIC, CropSize.width, 2),   F(CDGRAPHIC, CropSize.height, 2),
    F(CDGRAPHIC, CropOffset.left, 2),  F(CDGRAPHIC, CropOffset.top, 2),
    F(CDGRAPHIC, CropOffset.right, 2), F(CDGRAPHIC, CropOffset.bottom, 2),
    F(CDGRAPHIC, fResize, 2),          F(CDGRAPHIC, Version, 1),
    F(CDGRAPHIC, bFlags, 1),           F(CDGRAPHIC, wReserved, 2),
};

constexpr Field kImageHeader[] = {
    F(CDIMAGEHEADER, Header.Signature, 2), F(CDIMAGEHEADER, Header.Length, 4),
    F(CDIMAGEHEADER, ImageType, 2),        F(CDIMAGEHEADER, Width, 2),
    F(CDIMAGEHEADER, Height, 2),           F(CDIMAGEHEADER, ImageDataSize, 4),
    F(CDIMAGEHEADER, SegCount, 4),         F(CDIMAGEHEADER, Flags, 4),
    F(CDIMAGEHEADER, Reserved, 4),
};

// A long-form header plus two 2-byte sizes, 10 bytes.
constexpr Field kImageSegment[] = {F(CDIMAGESEGMENT, Header.Signature, 2),
                                   F(CDIMAGESEGMENT, Header.Length, 4),
                                   F(CDIMAGESEGMENT, DataSize, 2), F(CDIMAGESEGMENT, SegSize, 2)};

#undef F
#undef A
#undef PAD

// Uses the same width times count that ReadOne and WriteOne advance by, so canonical_length always
// equals the bytes a conversion consumes. The sum is accumulated in unsigned and narrowed to WORD.
constexpr WORD Sum(std::span<const Field> fields) {
    unsigned total = 0;
    for (const Field& f : fields) {
        total += unsigned(f.width) * f.count;
    }
    return static_cast<WORD>(total);
}

// host_size comes from sizeof(T). ODSReadMemory steps host arrays by it and steps the canonical
// stream by canonical_length, so host padding never reaches storage.
template <class T, std::size_t N>
constexpr Layout Make(WORD type, const Field (&fields)[N]) {
    return Layout{type, sizeof(T), std::span<const Field>(fields, N), Sum(fields)};
}

// Positions matter: the static_asserts below index this array, so inserting or reordering entries
// makes them check a different structure.
constexpr std::array kLayouts = {
    Make<BSIG>(ODS_BSIG, kBsig),
    Make<WSIG>(ODS_WSIG, kWsig),
    Make<LSIG>(ODS_LSIG, kLsig),
    Make<MIME_PART>(ODS_MIME_PART, kMimePart),
    Make<FILEOBJECT>(ODS_FILEOBJECT, kFileObject),
    Make<CDPARAGRAPH>(ODS_CDPARAGRAPH, kParagraph),
    Make<CDPABDEFINITION>(ODS_CDPABDEFINITION, kPabDefinition),
    Make<CDPABREFERENCE>(ODS_CDPABREFERENCE, kPabReference),
    Make<CDTEXT>(ODS_CDTEXT, kText),
    Make<CDFONTTABLE>(ODS_CDFONTTABLE, kFontTable),
    Make<CFONTFACE>(ODS_CFONTFACE, kFontFace),
    Make<CDBEGINRECORD>(ODS_CDBEGINRECORD, kBeginRecord),
    Make<CDHOTSPOTBEGIN>(ODS_CDHOTSPOTBEGIN, kHotspotBegin),
    Make<CDRESOURCE>(ODS_CDRESOURCE, kResource),
    Make<CDGRAPHIC>(ODS_CDGRAPHIC, kGraphic),
    Make<CDIMAGEHEADER>(ODS_CDIMAGEHEADER, kImageHeader),
    Make<CDIMAGESEGMENT>(ODS_CDIMAGESEGMENT, kImageSegment),
};

// The lengths the storage contract promises.
static_assert(kLayouts[0].canonical_length == 2 && kLayouts[1].canonical_length == 4 &&
              kLayouts[2].canonical_length == 6);
static_assert(kLayouts[3].canonical_length == 24, "MIME_PART");
static_assert(kLayouts[4].canonical_length == 36, "FILEOBJECT");
static_assert(kLayouts[6].canonical_length == 70, "CDPABDEFINITION");
static_assert(kLayouts[13].canonical_length == 26, "CDRESOURCE");
// CDGRAPHIC and CDIMAGEHEADER both come to 28 bytes.
static_assert(kLayouts[14].canonical_length == 28 && kLayouts[15].canonical_length == 28);
static_assert(kLayouts[16].canonical_length == 10, "CDIMAGESEGMENT");

}  // namespace

// Linear scan over the 17 entries, and the first matching type wins. An unknown type gives
// nullptr, which ODSLength reports as 0 and the read and write calls reject with ERR_BAD_PARAM.
const Layout* FindLayout(WORD type) {
    for (const Layout& layout : kLayouts) {
        if (layout.type == type) {
            return &layout;
        }
    }
    return nullptr;
}

// A span over the static array, valid for the whole program.
std::span<const Layout> AllLayouts() {
    return kLayouts;
}

}  // namespace notes::ods
