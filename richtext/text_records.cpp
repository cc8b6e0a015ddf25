/*
 * Builds the text, graphic and image records of the rich-text rewrite into a RecordOutput.
 * COPYCDTEXTRECORD copies an existing text record and remaps only its face through
 * FontShift::Shift. WRITENEWCONTENTS turns expanded Unicode into text records: it makes each line
 * break a NUL, cuts the text into chunks, converts each chunk with LinesToLmbcs and hands it to
 * WriteTextRecords. LinesToUnicode and LinesToLmbcs convert one line at a time, so the NUL
 * separators pass through unchanged. InsertImageIntoRichTextStream writes a graphic record, then
 * an image header, then the data segments, in that order.
 */
#include "richtext/text_records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "template/image_types.h"

namespace zodo {

namespace {

// Serialises `value` into its on-disk layout through ODSWrite, into a buffer sized by
// ODSLengthOf<T>. Records therefore carry the stored layout, not the in-memory struct with its
// padding.
template <class T>
std::vector<notes::BYTE> Canonical(const T& value) {
    std::vector<notes::BYTE> bytes(notes::ODSLengthOf<T>());
    notes::BYTE* p = bytes.data();
    notes::ODSWrite(p, bytes.data() + bytes.size(), value);
    return bytes;
}

// UTF-16 units per text record: an LMBCS character takes at most 3 bytes
// per unit, so a record stays within kMaxTextRecordBytes.
constexpr int32_t kUnitsPerRecord = static_cast<int32_t>(kMaxTextRecordBytes / 3);

}  // namespace

// Converts each NUL-separated run on its own and appends U+0000 for each NUL. Example: "ab\0\0c"
// (5 bytes) gives "ab", U+0000, U+0000, "c". With "ab\0", start reaches 3 == length; memchr over 0
// bytes finds nothing and the loop ends, so the `<=` only allows that final empty pass.
icu::UnicodeString LinesToUnicode(const char* text, std::size_t length) {
    icu::UnicodeString out;
    std::size_t start = 0;
    while (start <= length) {
        const void* nul = std::memchr(text + start, 0, length - start);
        const std::size_t end =
            nul == nullptr ? length
                           : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        if (end > start) {
            icu::UnicodeString line;
            LMBCSToUnicode(line, text + start, end - start);
            out.append(line);
        }
        if (nul == nullptr) {
            break;
        }
        out.append(char16_t(0));
        start = end + 1;
    }
    return out;
}

// Mirrors LinesToUnicode: each run between U+0000s goes through ToLmbcs on its own, and every
// U+0000 becomes one NUL byte.
std::string LinesToLmbcs(const icu::UnicodeString& text) {
    std::string out;
    int32_t start = 0;
    while (true) {
        int32_t nul = text.indexOf(char16_t(0), start);
        const int32_t end = nul < 0 ? text.length() : nul;
        if (end > start) {
            out += ToLmbcs(text.tempSubString(start, end - start));
        }
        if (nul < 0) {
            break;
        }
        out.push_back('\0');
        start = nul + 1;
    }
    return out;
}

// Faces 0 to 4 are kept as they are. Example with offset 3: face 7 (known) becomes 10; face 254
// gives 257, which is over 255, so it falls back to 1. A face missing from `known` also becomes 1
// when all_known is false.
notes::BYTE FontShift::Shift(notes::BYTE face) const {
    if (face < 5) {
        return face;
    }
    const unsigned shifted = unsigned(face) + offset;
    if (shifted > 255 || (!all_known && !known.test(face))) {
        return 1;
    }
    return static_cast<notes::BYTE>(shifted);
}

// ODSRead reads within [record, record+length), so a short buffer fails rather than overreads. A
// record with another signature also returns false.
bool ReadTextHeader(const notes::BYTE* record, std::size_t length, notes::CDTEXT& header) {
    const notes::BYTE* p = record;
    return notes::ODSRead(p, record + length, header) == notes::NOERROR &&
           header.Header.Signature == notes::SIG_CD_TEXT;
}

void COPYCDTEXTRECORD(RecordOutput& out, const notes::BYTE* record, std::size_t length,
                      const FontShift& fonts) {
    notes::CDTEXT header;
    // A record that is not a text record is copied byte for byte.
    if (!ReadTextHeader(record, length, header)) {
        out.AppendRecord(record, length);
        return;
    }
    const notes::BYTE face = fonts.Shift(header.FontID.Face);
    if (face != header.FontID.Face) {
        LogLine(0, "Updating Font ID %d %d", 0, 0, static_cast<int>(header.FontID.Face),
                static_cast<int>(face));
    }
    // When CheckMem fails, the failure is only logged and this record is dropped; the output's
    // error is not set here.
    if (!out.CheckMem(length + 1)) {
        LogLine(1, "RichText::CheckMem in CopyCDTextRecord Failed", 0, 0);
        return;
    }
    std::vector<notes::BYTE> copy(record, record + length);
    copy[4] = face;  // the font id's face byte follows the 4-byte header
    out.AppendRecord(copy);
}

// Header.Length is set to the header plus the text, so a reader can step over this record to the
// next one.
void WriteTextRecords(RecordOutput& out, notes::CDTEXT header, const char* text,
                      std::size_t length) {
    const std::size_t fixed = notes::ODSLengthOf<notes::CDTEXT>();
    // An oversized run sets the output's error and writes nothing.
    if (fixed + length > kMaxItemRecords) {
        out.Fail("a text run longer than one record holds");
        return;
    }
    header.Header.Length = static_cast<notes::WORD>(fixed + length);
    std::vector<notes::BYTE> record = Canonical(header);
    record.insert(record.end(), text, text + length);
    if (!out.CheckMem(record.size() + 1)) {
        LogLine(1, "RichText::CheckMem in WriteNewContents Failed", 0, 0);
        return;
    }
    out.AppendRecord(record);
}

void WRITENEWCONTENTS(RecordOutput& out, const notes::CDTEXT& source, const FontShift& fonts,
                      const icu::UnicodeString& text) {
    // A local copy, so the caller's header stays unshifted; the shifted face serves every chunk
    // below.
    notes::CDTEXT header = source;
    header.FontID.Face = fonts.Shift(source.FontID.Face);
    // A CR LF pair, or a lone CR or LF, is one line break.
    icu::UnicodeString lines;
    // Example: "a\r\nb\rc\n" becomes "a", NUL, "b", NUL, "c", NUL. The CR LF pair yields one NUL
    // because the LF is skipped.
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'\r') {
            lines.append(char16_t(0));
            if (i + 1 < text.length() && text.charAt(i + 1) == u'\n') {
                ++i;
            }
        } else if (c == u'\n') {
            lines.append(char16_t(0));
        } else {
            lines.append(c);
        }
    }
    // This is reached only when `text` itself is empty, since any line break leaves a U+0000. A
    // header-only record still carries the font.
    if (lines.isEmpty()) {
        LogLine(0, "WriteEmptyStringBack", 0, 0);
        WriteTextRecords(out, header, "", 0);
        return;
    }
    // Example: 9000 units are written as records of 4000, 4000 and 1000 units, each converted
    // separately.
    for (int32_t at = 0; at < lines.length();) {
        int32_t n = std::min(kUnitsPerRecord, lines.length() - at);
        // If unit 4000 is a lead surrogate, the chunk stops at 3999 and the pair moves to the next
        // chunk. The last chunk is never trimmed.
        if (at + n < lines.length() && U16_IS_LEAD(lines.charAt(at + n - 1))) {
            --n;  // keep a surrogate pair together
        }
        const std::string bytes = LinesToLmbcs(lines.tempSubString(at, n));
        WriteTextRecords(out, header, bytes.data(), bytes.size());
        at += n;
    }
}

void InsertImageIntoRichTextStream(RecordOutput& out, const notes::BYTE* data, std::size_t size,
                                   notes::WORD type) {
    if (data == nullptr || size == 0) {
        LogLine(1, "InsertImageIntoRichTextStream-NULL Pointer passed in", 0, 0);
        return;
    }
    notes::WORD width = 0;
    notes::WORD height = 0;
    // Unknown sizes stay 0: the reader then shows the picture at its own.
    if (GetImageSize(data, size, type, width, height)) {
        LogLine(0, "IMAGESIZE %d %d", 0, 0, static_cast<int>(width), static_cast<int>(height));
    }
    notes::CDGRAPHIC graphic;
    graphic.Header.Signature = notes::SIG_CD_GRAPHIC;
    graphic.Header.Length = notes::ODSLengthOf<notes::CDGRAPHIC>();
    graphic.DestSize.width = width;
    graphic.DestSize.height = height;
    // The platform's reader takes version 1 for a picture it shows.
    graphic.Version = 1;
    out.AppendRecord(Canonical(graphic));

    // Rounds up, with at least 1. Example: 25000 bytes give 3 segments of 10240, 10240 and 4520
    // bytes.
    const std::size_t segments =
        std::max<std::size_t>(1, (size + kImageSegmentBytes - 1) / kImageSegmentBytes);
    notes::CDIMAGEHEADER header;
    header.Header.Signature = notes::SIG_CD_IMAGEHEADER;
    header.Header.Length = notes::ODSLengthOf<notes::CDIMAGEHEADER>();
    header.ImageType = type;
    header.Width = width;
    header.Height = height;
    header.ImageDataSize = static_cast<notes::DWORD>(size);
    header.SegCount = static_cast<notes::DWORD>(segments);
    out.AppendRecord(Canonical(header));
    for (std::size_t at = 0; at < size; at += kImageSegmentBytes) {
        const std::size_t n = std::min(kImageSegmentBytes, size - at);
        notes::CDIMAGESEGMENT segment;
        segment.Header.Signature = notes::SIG_CD_IMAGESEGMENT;
        segment.DataSize = static_cast<notes::WORD>(n);
        // An odd segment is padded to an even SegSize with one zero byte (appended below), while
        // DataSize keeps the true count. Example: n = 4521 gives SegSize 4522.
        segment.SegSize = static_cast<notes::WORD>(n + (n & 1));
        segment.Header.Length = static_cast<notes::DWORD>(
            notes::ODSLengthOf<notes::CDIMAGESEGMENT>() + segment.SegSize);
        std::vector<notes::BYTE> record = Canonical(segment);
        record.insert(record.end(), data + at, data + at + n);
        record.resize(record.size() + (n & 1), 0);
        out.AppendRecord(record);
    }
}

}  // namespace zodo
