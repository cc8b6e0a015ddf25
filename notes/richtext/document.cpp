// Document <-> rich-text record stream (see document.h).
#include "notes/richtext/document.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "codec/little_endian.h"
#include "codec/lmbcs.h"
#include "notes/store/json_items.h"

namespace notes::richtext {
namespace {

using codec::LmbcsToUtf8;
using codec::Utf8ToLmbcs;

// Bits of FontID.Attrib; for example, bold plus underline is 0x05. ParseRecords tests the same
// bits.
constexpr BYTE kBold = 0x01, kItalic = 0x02, kUnderline = 0x04, kStrike = 0x08;
// Face ids 0..4 index these names. Ids from 5 up come from a font table.
constexpr const char* kStandardFaces[] = {"Roman", "Swiss", "Unicode", "Symbol", "Typewriter"};
// Index 1 ("Swiss") is the face used when a run names no font. ParseRecords maps it back to an
// empty name.
constexpr BYTE kDefaultFace = 1;

// The 16 colours a FontID.Color index can name; index 0, black, is the default. Other colours are
// written as the nearest index plus a record carrying the exact value.
constexpr BYTE kPalette[16][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},
                                  {0, 0, 255},   {255, 0, 255},   {255, 255, 0},   {0, 255, 255},
                                  {128, 0, 0},   {0, 128, 0},     {0, 0, 128},     {128, 0, 128},
                                  {128, 128, 0}, {0, 128, 128},   {128, 128, 128}, {192, 192, 192}};

// Appends one record: the fixed structure in canonical form, then `data`,
// then a pad byte when the length is odd. The header's length is set here.
template <class T>
void Emit(std::vector<BYTE>& out, T fixed, const BYTE* data = nullptr, std::size_t size = 0) {
    // The header's Length counts the fixed part plus `data` but not the pad byte. Example: a
    // 10-byte structure with 5 data bytes gets Length 15 and takes 16 bytes in `out`.
    const std::size_t fixed_length = ODSLengthOf<T>();
    const std::size_t total = fixed_length + size;
    // Only types whose Header has a Signature get a length; its width follows the header kind
    // (byte, word or long).
    if constexpr (requires { fixed.Header.Signature; }) {
        using H = decltype(fixed.Header);
        if constexpr (std::is_same_v<H, BSIG>) {
            fixed.Header.Length = static_cast<BYTE>(total);
        } else if constexpr (std::is_same_v<H, WSIG>) {
            fixed.Header.Length = static_cast<WORD>(total);
        } else {
            fixed.Header.Length = static_cast<DWORD>(total);
        }
    }
    const std::size_t at = out.size();
    // resize zero-fills, so the pad byte on odd totals is always 0.
    out.resize(at + total + (total & 1), 0);
    BYTE* p = out.data() + at;
    ODSWrite(p, out.data() + at + fixed_length, fixed);
    if (size != 0) {
        std::memcpy(out.data() + at + fixed_length, data, size);
    }
}

// The paragraph definition every written paragraph refers to through kDefaultPabId; all other
// fields keep CDPABDEFINITION's default values.
CDPABDEFINITION DefaultDefinition() {
    CDPABDEFINITION d;
    d.Header.Signature = static_cast<WORD>(SIG_CD_PABDEFINITION);
    d.PABID = kDefaultPabId;
    return d;
}

// ParseRecords compares a stream's definition record byte for byte against this, so only the
// definition BuildRecords writes is absorbed and any other is kept raw.
std::vector<BYTE> DefaultDefinitionBytes() {
    std::vector<BYTE> out;
    Emit(out, DefaultDefinition());
    return out;
}

// Picks the palette entry with the smallest squared RGB distance; on a tie, the lower index wins.
// Example: (26,77,143) is 3502 from (0,128,128) at index 13, the closest entry, so index 13 is
// returned.
BYTE NearestPalette(const BYTE rgb[3]) {
    int best = 0;
    long best_distance = -1;
    for (int i = 0; i < 16; ++i) {
        long d = 0;
        for (int c = 0; c < 3; ++c) {
            const long delta = long(rgb[c]) - long(kPalette[i][c]);
            d += delta * delta;
        }
        if (best_distance < 0 || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return static_cast<BYTE>(best);
}

WORD ReadWord(const BYTE* p) {
    return codec::ReadLE16(p);
}
DWORD ReadDword(const BYTE* p) {
    return codec::ReadLE32(p);
}
// Big-endian read, used for the PNG header fields.
DWORD ReadBigDword(const BYTE* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}

// The four records that open a section, from `first` (a begin record) on;
// false when they are not exactly that.
bool ReadSectionStart(const BYTE* records, std::size_t length, const CDRecord& first,
                      std::string* title) {
    // The walker starts at `first`, so r[0] is the begin record itself. The remaining length is
    // clamped to what a DWORD can hold.
    CDRecordWalker w(records + first.offset,
                     DWORD(std::min<std::size_t>(length - first.offset, 0xFFFFFFFFu)));
    CDRecord r[4];
    for (CDRecord& each : r) {
        if (!w.Next(each)) {
            return false;
        }
    }
    // A byte-header begin record of exactly the fixed size that opens a hotspot block, version 0.
    auto begin_of_hotspot = [](const CDRecord& rec) {
        const BYTE* p = rec.record;
        CDBEGINRECORD b;
        return rec.signature == SIG_CD_BEGIN && rec.form == CDHeaderForm::Byte &&
               rec.length == ODSLengthOf<CDBEGINRECORD>() &&
               ODSRead(p, rec.record + rec.length, b) == NOERROR &&
               b.Signature == SIG_CD_HOTSPOTBEGIN && b.Version == 0;
    };
    // The hotspot's declared DataLength must equal the bytes left after the fixed part, and its
    // flags must be zero.
    auto hotspot = [](const CDRecord& rec, WORD type, CDHOTSPOTBEGIN* hs) {
        const BYTE* p = rec.record;
        return rec.signature == SIG_CD_HOTSPOTBEGIN && rec.form == CDHeaderForm::Word &&
               ODSRead(p, rec.record + rec.length, *hs) == NOERROR && hs->Type == type &&
               hs->Flags == 0 && hs->DataLength == rec.record + rec.length - p;
    };
    CDHOTSPOTBEGIN section;
    CDHOTSPOTBEGIN head;
    // The shape must match exactly what BuildRecords writes for a Section run: begin, section
    // hotspot without data, begin, title hotspot with data.
    if (!begin_of_hotspot(r[0]) || !hotspot(r[1], kHotspotTypeSection, &section) ||
        section.DataLength != 0 || !begin_of_hotspot(r[2]) ||
        !hotspot(r[3], kHotspotTypeSectionTitle, &head) || head.DataLength == 0) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(r[3].data()) + 8;
    // The title must be one NUL-terminated string filling DataLength, with no NUL inside. Example:
    // an 8-byte title is stored with DataLength 9. BuildRecords turns inner NULs into spaces to
    // keep this shape.
    if (text[head.DataLength - 1] != 0 || std::memchr(text, 0, head.DataLength - 1) != nullptr) {
        return false;
    }
    *title = LmbcsToUtf8(std::string_view(text, head.DataLength - 1U));
    return true;
}

// The two end records that close a section, from `first` on.
bool ReadSectionEnd(const BYTE* records, std::size_t length, const CDRecord& first) {
    // Both records must be the byte-header end records that BuildRecords' SectionEnd case writes
    // twice.
    CDRecordWalker w(records + first.offset,
                     DWORD(std::min<std::size_t>(length - first.offset, 0xFFFFFFFFu)));
    for (int i = 0; i < 2; ++i) {
        CDRecord rec;
        CDBEGINRECORD b;
        if (!w.Next(rec)) {
            return false;
        }
        const BYTE* p = rec.record;
        if (rec.signature != kSigEnd || rec.form != CDHeaderForm::Byte ||
            rec.length != ODSLengthOf<CDBEGINRECORD>() ||
            ODSRead(p, rec.record + rec.length, b) != NOERROR ||
            b.Signature != SIG_CD_HOTSPOTBEGIN || b.Version != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Accepts exactly "#" plus six hex digits of either case. Example: "#1A4D8F" gives {26,77,143},
// while "#fff" or "1a4d8f" return false, possibly with some of rgb already written.
bool ParseColor(std::string_view text, BYTE rgb[3]) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const char ch = text[1 + 2 * c + k];
            int digit = 0;
            if (ch >= '0' && ch <= '9') {
                digit = ch - '0';
            } else if (ch >= 'a' && ch <= 'f') {
                digit = ch - 'a' + 10;
            } else if (ch >= 'A' && ch <= 'F') {
                digit = ch - 'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        rgb[c] = static_cast<BYTE>(value);
    }
    return true;
}

// Always writes lower case; for example, 26 becomes "1a". ReadRun relies on this to normalise
// colours.
std::string FormatColor(const BYTE rgb[3]) {
    static const char* hex = "0123456789abcdef";
    std::string out = "#";
    for (int c = 0; c < 3; ++c) {
        out += hex[rgb[c] >> 4];
        out += hex[rgb[c] & 15];
    }
    return out;
}

// Returns null for indexes 16 and up; callers must check.
const BYTE* PaletteColor(BYTE index) {
    return index < 16 ? kPalette[index] : nullptr;
}

// Recognises pictures by their leading magic bytes. "GIF8" covers both GIF87a and GIF89a; data too
// short for a signature is Unknown.
ImageType DetectImageType(const std::vector<BYTE>& d) {
    if (d.size() >= 6 && std::memcmp(d.data(), "GIF8", 4) == 0) {
        return ImageType::Gif;
    }
    if (d.size() >= 8 && std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return ImageType::Png;
    }
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        return ImageType::Jpeg;
    }
    if (d.size() >= 2 && d[0] == 'B' && d[1] == 'M') {
        return ImageType::Bmp;
    }
    return ImageType::Unknown;
}

// Reads the pixel size from the format's header. On false, `width` and `height` are left
// untouched, so callers preset them to 0.
bool ImageSize(const std::vector<BYTE>& d, int* width, int* height) {
    switch (DetectImageType(d)) {
        case ImageType::Gif:
            // GIF logical screen width and height, little-endian at offsets 6 and 8.
            if (d.size() >= 10) {
                *width = ReadWord(&d[6]);
                *height = ReadWord(&d[8]);
                return true;
            }
            return false;
        case ImageType::Png:
            // PNG IHDR width and height, big-endian at offsets 16 and 20, capped to 65535.
            if (d.size() >= 24) {
                *width = int(std::min<DWORD>(ReadBigDword(&d[16]), 65535));
                *height = int(std::min<DWORD>(ReadBigDword(&d[20]), 65535));
                return true;
            }
            return false;
        case ImageType::Bmp:
            // BMP info header width and height at 18 and 22. The height is signed, and negative
            // means top-down rows, so its absolute value is used.
            if (d.size() >= 26) {
                *width = int(std::min<DWORD>(ReadDword(&d[18]), 65535));
                *height = int(std::min<long long>(
                    std::llabs(static_cast<std::int32_t>(ReadDword(&d[22]))), 65535));
                return true;
            }
            return false;
        case ImageType::Jpeg: {
            // Walks JPEG segments from just after the start marker. Each segment is 0xFF, a
            // marker, and a big-endian length that includes its own two bytes. The i + 9 bound
            // keeps the reads below within the data.
            std::size_t i = 2;
            while (i + 9 < d.size()) {
                if (d[i] != 0xFF) {
                    return false;
                }
                const BYTE marker = d[i + 1];
                const std::size_t length = (std::size_t(d[i + 2]) << 8) | d[i + 3];
                // Start-of-frame markers 0xC0..0xCF, except 0xC4, 0xC8 and 0xCC, which are other
                // kinds of segment. These carry a precision byte, then height, then width.
                if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                    marker != 0xCC) {
                    *height = (d[i + 5] << 8) | d[i + 6];
                    *width = (d[i + 7] << 8) | d[i + 8];
                    return true;
                }
                if (length < 2) {
                    return false;
                }
                // Example: a segment at i = 2 with length 16 moves i to 20.
                i += 2 + length;
            }
            return false;
        }
        default:
            return false;
    }
}

// Builds the record stream in this order: an optional font table, then for each paragraph a
// paragraph record, the default definition (first paragraph only), a reference to it, the runs,
// and a closing hotspot end if a link is still open. ParseRecords recognises exactly these shapes.
std::vector<BYTE> BuildRecords(const Document& document) {
    std::vector<BYTE> out;
    // Font table for named faces.
    std::map<std::string, BYTE> faces;
    std::vector<std::string> table;
    for (const Paragraph& p : document.paragraphs) {
        for (const Run& r : p.runs) {
            if (r.kind != Run::Kind::Text || r.font.empty()) {
                continue;
            }
            bool standard = false;
            // Standard face names map to their fixed ids 0..4 and need no table entry.
            for (int i = 0; i < 5; ++i) {
                if (r.font == kStandardFaces[i]) {
                    faces[r.font] = BYTE(i);
                    standard = true;
                }
            }
            // At most 250 named faces get ids 5..254, so every id fits a BYTE. Further fonts get
            // no id and fall back to the default face in the text case below.
            if (!standard && !faces.count(r.font) && table.size() < 250) {
                faces[r.font] = BYTE(5 + table.size());
                table.push_back(r.font);
            }
        }
    }
    if (!table.empty()) {
        CDFONTTABLE ft;
        ft.Header.Signature = static_cast<WORD>(SIG_CD_FONTTABLE);
        ft.Fonts = static_cast<WORD>(table.size());
        // One fixed-size entry per named face, with Face = 5 + i matching the id stored in
        // `faces`. Names are cut to MAXFACESIZE bytes after conversion to LMBCS.
        std::vector<BYTE> entries(table.size() * ODSLengthOf<CFONTFACE>());
        BYTE* p = entries.data();
        for (std::size_t i = 0; i < table.size(); ++i) {
            CFONTFACE face;
            face.Face = BYTE(5 + i);
            const std::string name = Utf8ToLmbcs(table[i]);
            std::memcpy(face.Name, name.data(), std::min<std::size_t>(name.size(), MAXFACESIZE));
            ODSWrite(p, entries.data() + entries.size(), face);
        }
        Emit(out, ft, entries.data(), entries.size());
    }

    // ParseRecords accepts the definition only while at most one paragraph exists and it has no
    // runs yet, which is where this puts it.
    bool first = true;
    for (const Paragraph& paragraph : document.paragraphs) {
        CDPARAGRAPH para;
        para.Header.Signature = static_cast<BYTE>(SIG_CD_PARAGRAPH);
        Emit(out, para);
        if (first) {
            Emit(out, DefaultDefinition());
            first = false;
        }
        CDPABREFERENCE ref;
        ref.Header.Signature = static_cast<BYTE>(SIG_CD_PABREFERENCE);
        ref.PABID = kDefaultPabId;
        Emit(out, ref);

        // The open link is per paragraph. close_link runs at the paragraph's end, so a hotspot
        // never spans paragraphs, matching ParseRecords clearing its link at each paragraph
        // record.
        std::string open_link;
        auto close_link = [&] {
            if (!open_link.empty()) {
                BSIG end;
                end.Signature = static_cast<BYTE>(kSigHotspotEnd);
                end.Length = 2;
                // A bare 2-byte end record, signature then length, the shape ParseRecords'
                // kSigHotspotEnd case accepts.
                out.push_back(end.Signature);
                out.push_back(end.Length);
                open_link.clear();
            }
        };
        for (const Run& run : paragraph.runs) {
            // Raw runs neither open nor close a link, so a raw record between linked runs stays
            // inside the link.
            if (run.kind != Run::Kind::Raw && run.link != open_link) {
                close_link();
                if (!run.link.empty()) {
                    CDHOTSPOTBEGIN hs;
                    hs.Header.Signature = static_cast<WORD>(SIG_CD_HOTSPOTBEGIN);
                    hs.Type = kHotspotTypeUrl;
                    std::string url = Utf8ToLmbcs(run.link);
                    url.push_back('\0');
                    // The URL is capped at 60000 bytes so DataLength fits a WORD.
                    url.resize(std::min<std::size_t>(url.size(), 60000));
                    hs.DataLength = static_cast<WORD>(url.size());
                    Emit(out, hs, reinterpret_cast<const BYTE*>(url.data()), url.size());
                    open_link = run.link;
                }
            }
            switch (run.kind) {
                case Run::Kind::Raw:
                    // Raw bytes are copied unchanged. Records shorter than 2 bytes are dropped,
                    // and odd lengths get a zero pad byte as Emit does.
                    if (run.record.size() >= 2) {
                        out.insert(out.end(), run.record.begin(), run.record.end());
                        if (run.record.size() & 1) {
                            out.push_back(0);
                        }
                    }
                    break;
                case Run::Kind::Break:
                case Run::Kind::Text: {
                    CDTEXT text;
                    text.Header.Signature = static_cast<WORD>(SIG_CD_TEXT);
                    text.FontID.Face = kDefaultFace;
                    text.FontID.PointSize = 10;
                    // A break is a single NUL in the default face, size 10, with no attributes or
                    // colour; ParseRecords reads exactly that back as a Break.
                    std::string bytes("\0", 1);
                    std::vector<BYTE> color_record;  // before every record of the run
                    auto emit_text = [&](const std::string& b) {
                        out.insert(out.end(), color_record.begin(), color_record.end());
                        Emit(out, text, reinterpret_cast<const BYTE*>(b.data()), b.size());
                    };
                    if (run.kind == Run::Kind::Text) {
                        // A font missing from `faces`, past the 250 limit, keeps the default face.
                        if (!run.font.empty() && faces.count(run.font)) {
                            text.FontID.Face = faces[run.font];
                        }
                        text.FontID.Attrib =
                            BYTE((run.bold ? kBold : 0) | (run.italic ? kItalic : 0) |
                                 (run.underline ? kUnderline : 0) | (run.strike ? kStrike : 0));
                        text.FontID.PointSize = BYTE(std::clamp(run.size, 1, 255));
                        BYTE rgb[3];
                        // A colour that does not parse is ignored, leaving palette index 0.
                        if (!run.color.empty() && ParseColor(run.color, rgb)) {
                            const BYTE index = NearestPalette(rgb);
                            text.FontID.Color = index;
                            // An exact palette match needs no extra record. Otherwise an 8-byte
                            // record with the exact RGB in its last three bytes is put before
                            // every text record of this run, so each piece read back has the same
                            // colour.
                            if (std::memcmp(kPalette[index], rgb, 3) != 0) {
                                color_record = {0xC9, 0xFF, 8, 0, 0, rgb[0], rgb[1], rgb[2]};
                            }
                        }
                        // Long texts go into several records of the same font, cut
                        // between characters; every record but the last holds at
                        // least kFullTextRecord bytes, which is how the reader knows
                        // to join them again.
                        std::string pending;
                        std::size_t at = 0;
                        const std::string& t = run.text;
                        while (at < t.size()) {
                            // Cuts of at most 4000 bytes are taken. When the byte at the cut is a
                            // UTF-8 continuation byte (10xxxxxx), the cut moves back until it
                            // falls before a lead byte.
                            std::size_t n = std::min<std::size_t>(4000, t.size() - at);
                            while (at + n < t.size() && (BYTE(t[at + n]) & 0xC0) == 0x80) {
                                --n;  // don't cut a UTF-8 sequence
                            }
                            // If backing up reached 0, as with a run of only continuation bytes, a
                            // full 4000-byte cut is taken instead, so the loop always advances.
                            if (n == 0) {
                                n = std::min<std::size_t>(4000, t.size() - at);
                            }
                            std::string piece = Utf8ToLmbcs(t.substr(at, n));
                            // A newline becomes NUL in the record; ParseRecords turns NUL back
                            // into newline.
                            std::replace(piece.begin(), piece.end(), '\n', '\0');
                            pending += piece;
                            at += n;
                            // A record is flushed only when it is full enough for the reader to
                            // join it and more text follows, so the final part always goes out
                            // after the loop.
                            if (pending.size() >= kFullTextRecord && at < t.size()) {
                                emit_text(pending);
                                pending.clear();
                            }
                        }
                        // Empty text leaves `bytes` empty: one text record with no data, which
                        // ParseRecords reads back as an empty Text run, not a Break.
                        bytes = std::move(pending);
                    }
                    emit_text(bytes);
                    break;
                }
                case Run::Kind::Section: {
                    // The empty text run a Notes client leaves in front of
                    // the section it writes below a reply.
                    CDTEXT empty;
                    empty.Header.Signature = static_cast<WORD>(SIG_CD_TEXT);
                    empty.FontID.Face = kDefaultFace;
                    empty.FontID.PointSize = 10;
                    Emit(out, empty);
                    CDBEGINRECORD begin;
                    begin.Header.Signature = static_cast<BYTE>(SIG_CD_BEGIN);
                    begin.Signature = static_cast<WORD>(SIG_CD_HOTSPOTBEGIN);
                    // The same begin record is written before each of the two hotspots, as
                    // ReadSectionStart expects at r[0] and r[2].
                    Emit(out, begin);
                    CDHOTSPOTBEGIN section;
                    section.Header.Signature = static_cast<WORD>(SIG_CD_HOTSPOTBEGIN);
                    section.Type = kHotspotTypeSection;
                    Emit(out, section);
                    Emit(out, begin);
                    CDHOTSPOTBEGIN title;
                    title.Header.Signature = static_cast<WORD>(SIG_CD_HOTSPOTBEGIN);
                    title.Type = kHotspotTypeSectionTitle;
                    std::string text = Utf8ToLmbcs(run.text);
                    // Inner NULs become spaces and the single terminating NUL is added after the
                    // 60000-byte cap, so DataLength is at most 60001 and the title stays one
                    // string.
                    std::replace(text.begin(), text.end(), '\0', ' ');
                    text.resize(std::min<std::size_t>(text.size(), 60000));
                    text.push_back('\0');
                    title.DataLength = static_cast<WORD>(text.size());
                    Emit(out, title, reinterpret_cast<const BYTE*>(text.data()), text.size());
                    break;
                }
                case Run::Kind::SectionEnd: {
                    CDBEGINRECORD end;
                    end.Header.Signature = static_cast<BYTE>(kSigEnd);
                    end.Signature = static_cast<WORD>(SIG_CD_HOTSPOTBEGIN);
                    // A section end is two identical end records, the shape ReadSectionEnd checks.
                    Emit(out, end);
                    Emit(out, end);
                    break;
                }
                case Run::Kind::Image: {
                    // An Unknown type falls back to detection from the bytes.
                    ImageType type = run.image_type != ImageType::Unknown
                                         ? run.image_type
                                         : DetectImageType(run.data);
                    int w = run.width, h = run.height;
                    // A missing width or height comes from the picture. If it cannot be read, 0 is
                    // clamped in below.
                    if (w <= 0 || h <= 0) {
                        int iw = 0, ih = 0;
                        if (ImageSize(run.data, &iw, &ih)) {
                            w = w > 0 ? w : iw;
                            h = h > 0 ? h : ih;
                        }
                    }
                    CDGRAPHIC g;
                    g.Header.Signature = SIG_CD_GRAPHIC;
                    g.DestSize.width = WORD(std::clamp(w, 0, 65535));
                    g.DestSize.height = WORD(std::clamp(h, 0, 65535));
                    g.Version = 1;
                    Emit(out, g);
                    // Rounds up; for example, 2 × kMaxSegmentData + 1 bytes give 3 segments, the
                    // last holding 1 byte. Empty data gives none.
                    const std::size_t segments =
                        (run.data.size() + kMaxSegmentData - 1) / kMaxSegmentData;
                    CDIMAGEHEADER ih;
                    ih.Header.Signature = SIG_CD_IMAGEHEADER;
                    ih.ImageType = static_cast<WORD>(type);
                    ih.Width = g.DestSize.width;
                    ih.Height = g.DestSize.height;
                    ih.ImageDataSize = static_cast<DWORD>(run.data.size());
                    ih.SegCount = static_cast<DWORD>(segments);
                    Emit(out, ih);
                    for (std::size_t i = 0; i < segments; ++i) {
                        const std::size_t n =
                            std::min(kMaxSegmentData, run.data.size() - i * kMaxSegmentData);
                        CDIMAGESEGMENT seg;
                        seg.Header.Signature = SIG_CD_IMAGESEGMENT;
                        seg.DataSize = static_cast<WORD>(n);
                        // SegSize is DataSize rounded up to even, with a zero pad byte.
                        // ParseRecords requires exactly this relation and drops the pad.
                        seg.SegSize = static_cast<WORD>(n + (n & 1));
                        std::vector<BYTE> bytes(run.data.begin() + i * kMaxSegmentData,
                                                run.data.begin() + i * kMaxSegmentData + n);
                        bytes.resize(seg.SegSize, 0);
                        Emit(out, seg, bytes.data(), bytes.size());
                    }
                    break;
                }
            }
        }
        close_link();
    }
    return out;
}

// Walks the records once and maps each recognised shape back to a run. Any record that does not
// match exactly becomes a Raw run, so BuildRecords writes it back byte for byte. The walker's
// status is returned, and runs read before a bad record are kept.
STATUS ParseRecords(const BYTE* records, std::size_t length, Document* out,
                    std::string_view fonts) {
    out->paragraphs.clear();
    std::map<BYTE, std::string> face_names;
    // Records names for ids 5 and up only; ids 0..4 are the standard faces. A later table
    // overwrites an earlier name for the same id.
    auto read_font_table = [&](const CDRecord& rec) {
        const BYTE* p = rec.record;
        const BYTE* end = rec.record + rec.length;
        CDFONTTABLE ft;
        if (ODSRead(p, end, ft) != NOERROR) {
            return false;
        }
        for (WORD i = 0; i < ft.Fonts; ++i) {
            CFONTFACE face;
            if (ODSRead(p, end, face) != NOERROR) {
                return false;
            }
            const std::size_t n = strnlen(face.Name, MAXFACESIZE);
            if (face.Face >= 5) {
                face_names[face.Face] = LmbcsToUtf8(std::string_view(face.Name, n));
            }
        }
        return true;
    };
    // `fonts` is a separate record stream read before the stream's own tables, so those tables win
    // for any id both define.
    if (!fonts.empty()) {
        CDRecordWalker w(reinterpret_cast<const BYTE*>(fonts.data()), DWORD(fonts.size()));
        CDRecord rec;
        while (w.Next(rec)) {
            if (rec.signature == SIG_CD_FONTTABLE) {
                read_font_table(rec);
            }
        }
    }
    // First pass: the font tables inside the stream (they come first, but
    // don't rely on it).
    {
        CDRecordWalker w(records, DWORD(std::min<std::size_t>(length, 0xFFFFFFFFu)));
        CDRecord rec;
        while (w.Next(rec)) {
            if (rec.signature == SIG_CD_FONTTABLE) {
                read_font_table(rec);
            }
        }
    }
    const std::vector<BYTE> default_definition = DefaultDefinitionBytes();

    // current() creates a paragraph on demand for runs that come before any paragraph record.
    Paragraph* paragraph = nullptr;
    auto current = [&]() -> Paragraph& {
        if (paragraph == nullptr) {
            out->paragraphs.emplace_back();
            paragraph = &out->paragraphs.back();
        }
        return *paragraph;
    };
    std::string link;
    bool have_color = false;
    BYTE color[3] = {};
    Run* image = nullptr;
    bool font_table_seen = false;
    std::size_t previous_text_bytes = 0;  // of the text record just before, 0 after others
    bool previous_empty_text = false;     // the record just before is a bare text record
    int open_sections = 0;
    // How many of the following records belong to an already recognised section start or end.
    int skip_records = 0;

    CDRecordWalker walker(records, DWORD(std::min<std::size_t>(length, 0xFFFFFFFFu)));
    CDRecord rec;
    while (walker.Next(rec)) {
        // Saved before being overwritten, for the section-start case below.
        const bool after_empty_text = previous_empty_text;
        // A bare text record is exactly the fixed CDTEXT with no text bytes.
        previous_empty_text = rec.signature == SIG_CD_TEXT && rec.form == CDHeaderForm::Word &&
                              rec.length == ODSLengthOf<CDTEXT>();
        if (skip_records > 0) {  // the rest of a section's begin or end records
            --skip_records;
            continue;
        }
        // Keeps the whole record, header included, in a Raw run.
        auto raw = [&] {
            Run r;
            r.kind = Run::Kind::Raw;
            r.record.assign(rec.record, rec.record + rec.length);
            current().runs.push_back(std::move(r));
        };
        const BYTE* p = rec.record;
        const BYTE* end = rec.record + rec.length;
        // The current image only continues through its header and segment records.
        if (rec.signature != SIG_CD_IMAGESEGMENT && rec.signature != SIG_CD_IMAGEHEADER) {
            image = nullptr;
        }
        // Colour and joining state survive only across text and colour records, since BuildRecords
        // puts a colour record before each piece of a run.
        if (rec.signature != SIG_CD_TEXT && rec.signature != kSigTextColor) {
            have_color = false;
        }
        if (rec.signature != SIG_CD_TEXT && rec.signature != kSigTextColor) {
            previous_text_bytes = 0;
        }
        switch (rec.signature) {
            case SIG_CD_FONTTABLE:
                // Only the first table before any paragraph is absorbed, since BuildRecords writes
                // just one, at the start. Others are kept raw after their names have been read in
                // the first pass.
                if (font_table_seen || paragraph != nullptr) {
                    raw();
                }
                font_table_seen = true;
                break;
            case SIG_CD_PARAGRAPH:
                // Only a bare 2-byte paragraph record starts a new paragraph; it also ends any
                // link, as BuildRecords closes links per paragraph.
                if (rec.form == CDHeaderForm::Byte && rec.length == 2) {
                    out->paragraphs.emplace_back();
                    paragraph = &out->paragraphs.back();
                    link.clear();
                } else {
                    raw();
                }
                break;
            case SIG_CD_PABDEFINITION:
                // Absorbed only when it is byte-identical to the default definition and sits in
                // the first paragraph before any run.
                if (out->paragraphs.size() > 1 || paragraph == nullptr ||
                    !paragraph->runs.empty() || rec.length != default_definition.size() ||
                    !std::equal(default_definition.begin(), default_definition.end(), rec.record)) {
                    raw();
                }
                break;
            case SIG_CD_PABREFERENCE: {
                CDPABREFERENCE ref;
                // Absorbed only when it is the default reference, placed before any run.
                if (rec.form != CDHeaderForm::Byte || rec.length != 4 ||
                    ODSRead(p, end, ref) != NOERROR || ref.PABID != kDefaultPabId ||
                    paragraph == nullptr || !paragraph->runs.empty()) {
                    raw();
                }
                break;
            }
            case kSigTextColor:
                // The 8-byte colour record BuildRecords writes, with byte 4 zero and RGB in bytes
                // 5..7.
                if (rec.form == CDHeaderForm::Word && rec.length == 8 && rec.record[4] == 0) {
                    have_color = true;
                    std::memcpy(color, rec.record + 5, 3);
                } else {
                    raw();
                }
                break;
            case SIG_CD_TEXT: {
                // A colour record speaks for the one text record after it.
                const bool had_color = have_color;
                have_color = false;
                CDTEXT text;
                if (rec.form != CDHeaderForm::Word || ODSRead(p, end, text) != NOERROR) {
                    raw();
                    break;
                }
                Run style;
                style.kind = Run::Kind::Text;
                style.link = link;
                // Faces 0..4 map to standard names, with the default face becoming empty. An
                // unknown table id gives an empty name, which reads as the default font.
                if (text.FontID.Face < 5) {
                    style.font = text.FontID.Face == kDefaultFace
                                     ? std::string()
                                     : kStandardFaces[text.FontID.Face];
                } else {
                    auto it = face_names.find(text.FontID.Face);
                    style.font = it != face_names.end() ? it->second : std::string();
                }
                style.bold = text.FontID.Attrib & kBold;
                style.italic = text.FontID.Attrib & kItalic;
                style.underline = text.FontID.Attrib & kUnderline;
                style.strike = text.FontID.Attrib & kStrike;
                style.size = text.FontID.PointSize;
                // An exact colour record wins. Otherwise palette index 0 (black) or an index of 16
                // and up leaves the colour empty.
                if (had_color) {
                    style.color = FormatColor(color);
                } else if (text.FontID.Color != 0 && text.FontID.Color < 16) {
                    style.color = FormatColor(kPalette[text.FontID.Color]);
                }
                const std::string_view bytes(reinterpret_cast<const char*>(p), end - p);
                // The size of the text record just before, or 0 when another kind came between.
                const std::size_t joined_after = previous_text_bytes;
                previous_text_bytes = bytes.size();
                std::string utf8 = LmbcsToUtf8(bytes);
                // A NUL inside the text is a line break; keep it in the run.
                std::replace(utf8.begin(), utf8.end(), '\0', '\n');
                // Records of one run that were cut for length join again.
                if (paragraph != nullptr && !paragraph->runs.empty() &&
                    joined_after >= kFullTextRecord) {
                    Run& last = paragraph->runs.back();
                    // Joined only when the style and link match the previous run exactly; a full
                    // record followed by a differently styled one starts a new run.
                    if (last.kind == Run::Kind::Text && last.font == style.font &&
                        last.bold == style.bold && last.italic == style.italic &&
                        last.underline == style.underline && last.strike == style.strike &&
                        last.size == style.size && last.color == style.color &&
                        last.link == style.link) {
                        last.text += utf8;
                        break;
                    }
                }
                // The break shape BuildRecords writes: one NUL, default face, size 10, no
                // attributes, no colour of either kind.
                if (bytes == std::string_view("\0", 1) && text.FontID.Face == kDefaultFace &&
                    text.FontID.Attrib == 0 && text.FontID.PointSize == 10 &&
                    text.FontID.Color == 0 && !had_color) {
                    Run br;
                    br.kind = Run::Kind::Break;
                    br.link = link;
                    current().runs.push_back(std::move(br));
                    break;
                }
                style.text = std::move(utf8);
                Paragraph& par = current();
                par.runs.push_back(std::move(style));
                break;
            }
            case SIG_CD_HOTSPOTBEGIN: {
                CDHOTSPOTBEGIN hs;
                // A URL hotspot is accepted only when no link is open, its flags are zero, and its
                // data is one NUL-terminated string of at least one character. A nested or
                // otherwise shaped hotspot is kept raw.
                if (rec.form == CDHeaderForm::Word && link.empty() &&
                    ODSRead(p, end, hs) == NOERROR && hs.Type == kHotspotTypeUrl &&
                    !(hs.Flags & HOTSPOTREC_RUNFLAG_SIGNED) && hs.Flags == 0 &&
                    hs.DataLength == end - p && hs.DataLength > 1 && end[-1] == 0 &&
                    std::memchr(p, 0, hs.DataLength - 1) == nullptr) {
                    link = LmbcsToUtf8(
                        std::string_view(reinterpret_cast<const char*>(p), hs.DataLength - 1));
                    // If conversion gives an empty link, the link stays closed and the record is
                    // kept raw.
                    if (link.empty()) {
                        raw();
                    }
                } else {
                    raw();
                }
                break;
            }
            case SIG_CD_BEGIN: {
                std::string title;
                // The walker continues after `rec`, so the three further section-start records are
                // skipped by count.
                if (ReadSectionStart(records, length, rec, &title)) {
                    // The empty text run a Notes client writes in front
                    // belongs to the section.
                    if (paragraph != nullptr && !paragraph->runs.empty() && after_empty_text &&
                        paragraph->runs.back().kind == Run::Kind::Text &&
                        paragraph->runs.back().text.empty() &&
                        paragraph->runs.back().font.empty() && !paragraph->runs.back().bold &&
                        !paragraph->runs.back().italic && !paragraph->runs.back().underline &&
                        !paragraph->runs.back().strike && paragraph->runs.back().size == 10 &&
                        paragraph->runs.back().color.empty() &&
                        paragraph->runs.back().link.empty()) {
                        paragraph->runs.pop_back();
                    }
                    Run r;
                    r.kind = Run::Kind::Section;
                    r.text = std::move(title);
                    current().runs.push_back(std::move(r));
                    ++open_sections;
                    // Links do not continue into a section.
                    link.clear();
                    skip_records = 3;
                    break;
                }
                raw();
                break;
            }
            case kSigEnd: {
                // An end is recognised only while a section opened here is still open. Its second
                // record is skipped.
                if (open_sections > 0 && ReadSectionEnd(records, length, rec)) {
                    Run r;
                    r.kind = Run::Kind::SectionEnd;
                    current().runs.push_back(std::move(r));
                    --open_sections;
                    link.clear();
                    skip_records = 1;
                    break;
                }
                raw();
                break;
            }
            case kSigHotspotEnd:
                // An end record with no link open is kept raw.
                if (!link.empty() && rec.form == CDHeaderForm::Byte && rec.length == 2) {
                    link.clear();
                } else {
                    raw();
                }
                break;
            case SIG_CD_GRAPHIC: {
                CDGRAPHIC g;
                // Accepted only in the exact shape BuildRecords writes: version 1, with no crop,
                // resize or flags. The size comes from DestSize, and the run becomes the target of
                // the following header and segments.
                if (rec.form == CDHeaderForm::Long && rec.length == ODSLengthOf<CDGRAPHIC>() &&
                    ODSRead(p, end, g) == NOERROR && g.Version == 1 && g.CropSize.width == 0 &&
                    g.CropSize.height == 0 && g.fResize == 0 && g.bFlags == 0 &&
                    g.CropOffset.left == 0 && g.CropOffset.top == 0 && g.CropOffset.right == 0 &&
                    g.CropOffset.bottom == 0 && g.wReserved == 0) {
                    Run r;
                    r.kind = Run::Kind::Image;
                    r.link = link;
                    r.width = g.DestSize.width;
                    r.height = g.DestSize.height;
                    current().runs.push_back(std::move(r));
                    image = &current().runs.back();
                } else {
                    raw();
                }
                break;
            }
            case SIG_CD_IMAGEHEADER: {
                CDIMAGEHEADER ih;
                // The header is accepted once, directly after its graphic. Only its type is kept;
                // the picture's size was already taken from the graphic.
                if (image != nullptr && image->image_type == ImageType::Unknown &&
                    image->data.empty() && rec.length == ODSLengthOf<CDIMAGEHEADER>() &&
                    ODSRead(p, end, ih) == NOERROR && ih.ImageType != 0) {
                    image->image_type = static_cast<ImageType>(ih.ImageType);
                } else {
                    raw();
                    image = nullptr;
                }
                break;
            }
            case SIG_CD_IMAGESEGMENT: {
                CDIMAGESEGMENT seg;
                // Each segment appends its DataSize bytes and drops the pad byte. A segment before
                // any header, or malformed, ends the image and is kept raw.
                if (image != nullptr && image->image_type != ImageType::Unknown &&
                    ODSRead(p, end, seg) == NOERROR && seg.DataSize <= seg.SegSize &&
                    seg.SegSize == end - p && seg.SegSize == seg.DataSize + (seg.DataSize & 1)) {
                    image->data.insert(image->data.end(), p, p + seg.DataSize);
                } else {
                    raw();
                    image = nullptr;
                }
                break;
            }
            default:
                raw();
                break;
        }
    }
    return walker.status();
}

// Splits the stream into items that each start with the 2-byte little-endian TYPE_COMPOSITE type
// word and hold whole records only.
std::vector<std::vector<BYTE>> SplitIntoItems(const std::vector<BYTE>& records, std::size_t limit) {
    std::vector<std::vector<BYTE>> items;
    auto start = [&] {
        items.emplace_back();
        items.back().push_back(static_cast<BYTE>(TYPE_COMPOSITE & 0xFF));
        items.back().push_back(static_cast<BYTE>(TYPE_COMPOSITE >> 8));
    };
    start();
    CDRecordWalker walker(records.data(), DWORD(records.size()));
    CDRecord rec;
    DWORD done = 0;
    while (walker.Next(rec)) {
        // The span of a record runs to where the walker stands next, including any pad byte. It is
        // clamped to the buffer's end.
        const DWORD next =
            walker.position() < records.size() ? walker.position() : DWORD(records.size());
        const std::size_t n = next - rec.offset;
        // A new item starts when this record would push the current one past `limit`, unless the
        // item holds only its type word. A record larger than `limit` therefore gets an item of
        // its own. Example: with limit 100, an item of 90 bytes and a 20-byte record, a new item
        // is started.
        if (items.back().size() > 2 && items.back().size() + n > limit) {
            start();
        }
        items.back().insert(items.back().end(), records.begin() + rec.offset,
                            records.begin() + next);
        done = next;
    }
    // Whatever the walk could not read stays with the last item, unchanged.
    if (done < records.size()) {
        items.back().insert(items.back().end(), records.begin() + done, records.end());
    }
    return items;
}

}  // namespace notes::richtext
