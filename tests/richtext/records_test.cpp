// The records the rewrite writes: text runs (line breaks, pad bytes, long
// texts), pictures in segments, font shifts and the font-table merge,
// template expansion in text runs, links and URL resources, and the cut
// of the output into items.
#include <cstring>
#include <string>
#include <vector>

#include "platform/ods.h"
#include "richtext/record_output.h"
#include "richtext/text_records.h"
#include "template/image_collection.h"
#include "tests/richtext/richtext_fixture.h"

namespace zodo::test {
namespace {

// Gathers every record of a stream. The status check makes any caller fail if the walk stops on a
// damaged record, while the records read so far are still returned.
std::vector<notes::CDRecord> Walk(const std::vector<notes::BYTE>& bytes) {
    std::vector<notes::CDRecord> out;
    notes::CDRecordWalker walker(bytes.data(), static_cast<notes::DWORD>(bytes.size()));
    notes::CDRecord rec;
    while (walker.Next(rec)) {
        out.push_back(rec);
    }
    EXPECT_EQ(walker.status(), notes::NOERROR);
    return out;
}

// Only signature, face and point size are set; the length is left for the writer, as the first
// test checks.
notes::CDTEXT TextHeader(notes::BYTE face) {
    notes::CDTEXT header;
    header.Header.Signature = notes::SIG_CD_TEXT;
    header.FontID.Face = face;
    header.FontID.PointSize = 10;
    return header;
}

TEST(RichTextRecords, LineBreaksBecomeNulsAndAnOddRecordGetsOnePadByte) {
    RecordOutput out;
    WRITENEWCONTENTS(out, TextHeader(1), FontShift{}, u"a\r\nb");
    const std::vector<notes::BYTE>& bytes = out.bytes();
    // "a\r\nb" becomes "a\0b" because the CRLF pair turns into one NUL. That makes the record 8 +
    // 3 = 11 bytes, and since 11 is odd it takes one pad byte, 12 in all.
    ASSERT_EQ(bytes.size(), 12u);  // 8 + "a\0b" + pad
    // The length field holds 11, the record without its pad.
    EXPECT_EQ(bytes[2], 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 8, 3),
              std::string("a\0b", 3));
    EXPECT_EQ(bytes[11], 0);

    RecordOutput empty;  // an empty text: the header alone
    WRITENEWCONTENTS(empty, TextHeader(1), FontShift{}, u"");
    EXPECT_EQ(empty.bytes().size(), 8u);
}

// Every third character is stored as a surrogate pair, so a cut at a fixed unit count could fall
// between the two halves. Joining the records back must give the text unchanged.
TEST(RichTextRecords, ALongTextIsCutIntoRecordsOfTheSameFontThatKeepEveryCharacter) {
    icu::UnicodeString text;
    for (int i = 0; i < 9000; ++i) {
        text.append(i % 3 == 0 ? u"\u00e9" : i % 3 == 1 ? u"\U0001F600" : u"x");
    }
    RecordOutput out;
    WRITENEWCONTENTS(out, TextHeader(1), FontShift{}, text);
    icu::UnicodeString back;
    const auto records = Walk(out.bytes());
    ASSERT_GT(records.size(), 1u);
    for (const notes::CDRecord& rec : records) {
        // Each record's length, header included, stays within the text limit plus the 8-byte
        // header.
        EXPECT_LE(rec.length, 8 + kMaxTextRecordBytes);
        back.append(LinesToUnicode(reinterpret_cast<const char*>(rec.record) + 8, rec.length - 8));
    }
    EXPECT_EQ(back, text);
}

// Faces below 5 stay as they are. Known faces move by the offset, 5 to 8 and 6 to 9. Unknown
// faces, such as 7 or 200, become face 1.
TEST(RichTextRecords, FacesShiftPastTheMailsAndUnknownOnesTakeTheDefault) {
    FontShift shift;
    shift.offset = 3;
    shift.all_known = false;
    shift.known.set(5);
    shift.known.set(6);
    const struct {
        int face, expected;
    } cases[] = {{0, 0}, {4, 4}, {5, 8}, {6, 9}, {7, 1}, {200, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(shift.Shift(static_cast<notes::BYTE>(c.face)), c.expected) << c.face;
    }
    FontShift wide;  // no table to check against: past 255 is the default
    wide.offset = 100;
    // 150 + 100 = 250 fits in a byte; 160 + 100 = 260 does not, so the default 1 is returned.
    EXPECT_EQ(wide.Shift(150), 250);
    EXPECT_EQ(wide.Shift(160), 1);
}

TEST(RichTextRecords, APictureIsAGraphicAnImageHeaderAndSegmentsOfAtMost10240Bytes) {
    // A picture of 10240 bytes fills one segment exactly, 10241 bytes need a second segment of 1
    // byte, and 3 bytes make one short segment.
    const struct {
        std::size_t size;
        std::vector<int> segments;  // data sizes
    } cases[] = {{10240, {10240}}, {10241, {10240, 1}}, {3, {3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<notes::BYTE> gif(c.size, 0x55);
        // The GIF header is copied only as far as the buffer reaches, so the 3-byte case gets just
        // its first 3 bytes.
        std::memcpy(gif.data(), "GIF89a\x10\x00\x08\x00", std::min<std::size_t>(10, c.size));
        RecordOutput out;
        InsertImageIntoRichTextStream(out, gif.data(), gif.size(), kImageGif);
        const auto records = Walk(out.bytes());
        // Expects a graphic record, then the image header, then one record per segment.
        ASSERT_EQ(records.size(), 2 + c.segments.size());
        EXPECT_EQ(records[0].signature, notes::SIG_CD_GRAPHIC);
        const notes::BYTE* p = records[1].record;
        notes::CDIMAGEHEADER header;
        // ODSRead moves p past the header it reads.
        ASSERT_EQ(notes::ODSRead(p, records[1].record + records[1].length, header), notes::NOERROR);
        EXPECT_EQ(header.SegCount, c.segments.size());
        EXPECT_EQ(header.ImageDataSize, c.size);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const notes::BYTE* s = records[2 + i].record;
            notes::CDIMAGESEGMENT segment;
            ASSERT_EQ(notes::ODSRead(s, s + records[2 + i].length, segment), notes::NOERROR);
            EXPECT_EQ(segment.DataSize, c.segments[i]);
            // SegSize rounds the data size up to an even count, so a 1-byte segment takes 2.
            EXPECT_EQ(segment.SegSize, c.segments[i] + (c.segments[i] & 1));
        }
    }
}

TEST(RichTextRecords, TheOutputIsCutIntoItemsAtRecordBoundaries) {
    RecordOutput out;
    std::vector<notes::BYTE> record(30001, 0x41);  // word form, odd length
    record[0] = 0xC7;
    record[1] = 0xFF;
    // The length 30001 is stored low byte first: 0x31, then 0x75.
    record[2] = static_cast<notes::BYTE>(record.size() & 0xFF);
    record[3] = static_cast<notes::BYTE>(record.size() >> 8);
    for (int i = 0; i < 5; ++i) {
        out.AppendRecord(record);
    }
    // A new segment starts a new item even though the last item holds only one record.
    out.StartSegment();
    out.AppendRecord(record);
    const auto items = out.Items();
    ASSERT_EQ(items.size(), 4u);  // 2 + 2 + 1 of the first segment, 1 of the second
    std::size_t total = 0;
    for (const auto& item : items) {
        EXPECT_LE(item.size(), kMaxItemRecords);
        total += Walk(item).size();
    }
    // Walking each item on its own finds all six records, so no record was split across items.
    EXPECT_EQ(total, 6u);

    std::vector<notes::BYTE> huge(70000, 0);
    huge[0] = 0x7C;  // long form
    // 70000 is 0x011170, stored in three bytes low byte first: 0x70, 0x11, 0x01. No item can hold
    // it, so appending it sets the error.
    huge[2] = static_cast<notes::BYTE>(huge.size() & 0xFF);
    huge[3] = static_cast<notes::BYTE>((huge.size() >> 8) & 0xFF);
    huge[4] = static_cast<notes::BYTE>(huge.size() >> 16);
    RecordOutput refused;
    refused.AppendRecord(huge);
    EXPECT_TRUE(refused.error());
}

// A `$Fonts` value of faces 5.. with these names.
std::string FontTable(const std::vector<std::string>& names) {
    // The buffer holds the table header and one face entry per name; Header.Length covers all of
    // it.
    std::vector<notes::BYTE> bytes(notes::ODSLengthOf<notes::CDFONTTABLE>() +
                                   names.size() * notes::ODSLengthOf<notes::CFONTFACE>());
    notes::BYTE* p = bytes.data();
    notes::CDFONTTABLE table;
    table.Header.Signature = notes::SIG_CD_FONTTABLE;
    table.Header.Length = static_cast<notes::WORD>(bytes.size());
    table.Fonts = static_cast<notes::WORD>(names.size());
    // Each ODSWrite moves p on, so the faces follow the header in order.
    notes::ODSWrite(p, bytes.data() + bytes.size(), table);
    for (std::size_t i = 0; i < names.size(); ++i) {
        notes::CFONTFACE face;
        face.Face = static_cast<notes::BYTE>(5 + i);
        // The name is copied by its length, without a terminating NUL.
        std::memcpy(face.Name, names[i].data(), names[i].size());
        notes::ODSWrite(p, bytes.data() + bytes.size(), face);
    }
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::pair<int, std::string>> Faces(const std::string& value) {
    // Reads the header, then as many faces as it states; a bad header gives an empty list.
    std::vector<std::pair<int, std::string>> out;
    const auto* p = reinterpret_cast<const notes::BYTE*>(value.data());
    const notes::BYTE* end = p + value.size();
    notes::CDFONTTABLE table;
    if (notes::ODSRead(p, end, table) != notes::NOERROR) {
        return out;
    }
    for (int i = 0; i < table.Fonts; ++i) {
        notes::CFONTFACE face;
        notes::ODSRead(p, end, face);
        out.emplace_back(face.Face, face.Name);
    }
    return out;
}

TEST_F(RichTextTest, TheSignaturesFontsFollowTheMailsThreeAndItsRunsMoveWithThem) {
    AddSignature(
        R"([{"paragraph": [{"text": "A", "font": "Georgia"}, {"text": "B", "font": "Verdana"}, {"text": "C"}]}])");
    SetBody("[" + Para("Hello") + "]");
    const std::string mail_fonts = FontTable({"Arial", "Courier New", "Tahoma"});
    notes::NSFItemAppend(Mail(), 0, "$Fonts", 0, notes::TYPE_COMPOSITE, mail_fonts.data(),
                         static_cast<notes::DWORD>(mail_fonts.size()));
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    // The mail's faces 5 to 7 keep their numbers and names. Georgia and Verdana from the signature
    // are added as 8 and 9.
    EXPECT_EQ(
        Faces(FontsValue()),
        (std::vector<std::pair<int, std::string>>{
            {5, "Arial"}, {6, "Courier New"}, {7, "Tahoma"}, {8, "Georgia"}, {9, "Verdana"}}));
    // Runs report their font by name, so a wrong face number after the shift would show the wrong
    // name here. A run without a font, such as Hello or C, shows an empty name.
    std::vector<std::string> fonts;
    for (const auto& p : Body().paragraphs) {
        for (const auto& r : p.runs) {
            if (r.kind == notes::richtext::Run::Kind::Text) {
                fonts.push_back(r.text + ":" + r.font);
            }
        }
    }
    EXPECT_EQ(fonts, (std::vector<std::string>{"Hello:", "A:Georgia", "B:Verdana", "C:"}));
}

TEST_F(RichTextTest, AMailWithoutFontsTakesTheConfigurationsTableUnchanged) {
    const std::string config_fonts = FontTable({"Georgia"});
    AddSignature(R"([{"paragraph": [{"text": "A"}]}])");
    notes::NSFItemAppend(Config(), 0, "$Fonts", 0, notes::TYPE_COMPOSITE, config_fonts.data(),
                         static_cast<notes::DWORD>(config_fonts.size()));
    SetBody("[" + Para("Hello") + "]");
    FontMerge merge;
    // The merge is called directly and fills the shift and the table; the commit then writes that
    // table. With no $Fonts in the mail the offset is 0.
    ASSERT_TRUE(MergeFontTables(Mail(), Config(), "ErizaVavMime", merge));
    EXPECT_EQ(merge.shift.offset, 0);
    ASSERT_TRUE(CommitFontTable(Mail(), merge));
    // The committed value equals the configuration's bytes unchanged.
    EXPECT_EQ(FontsValue(), config_fonts);
}

TEST_F(RichTextTest, TagsExpandInTextRunsLinksAndUrlsAndTheirValuesStayText) {
    // A URL resource record: the fixed part, no hints, the URL.
    const std::string url = "https://acme.example/(!field name=Subject !)";
    notes::CDRESOURCE resource;
    resource.Header.Signature = notes::SIG_CD_HREF;
    resource.Type = notes::CDRESOURCE_TYPE_URL;
    // Length1 is the URL's length, and Header.Length covers the fixed part plus the URL.
    resource.Length1 = static_cast<notes::WORD>(url.size());
    std::vector<notes::BYTE> record(notes::ODSLengthOf<notes::CDRESOURCE>());
    resource.Header.Length = static_cast<notes::WORD>(record.size() + url.size());
    notes::BYTE* w = record.data();
    notes::ODSWrite(w, record.data() + record.size(), resource);
    record.insert(record.end(), url.begin(), url.end());
    // Standard Base64 with "=" padding turns each three bytes into four characters. For a 5-byte
    // record, the second group lacks one byte and ends in a single "=".
    const std::string raw = [&] {
        static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < record.size(); i += 3) {
            unsigned v = record[i] << 16;
            v |= i + 1 < record.size() ? record[i + 1] << 8 : 0;
            v |= i + 2 < record.size() ? record[i + 2] : 0;
            out += b64[(v >> 18) & 63];
            out += b64[(v >> 12) & 63];
            out += i + 1 < record.size() ? b64[(v >> 6) & 63] : '=';
            out += i + 2 < record.size() ? b64[v & 63] : '=';
        }
        return out;
    }();
    // A raw record sits beside a text run and a link, so each place a tag can appear is tried.
    AddSignature(R"j([{"paragraph": [{"text": "Re: (!field name=Subject !)"},
        {"text": "site", "link": "https://acme.example/?s=(!field name=Subject !)"},
        {"raw": ")j" +
                 raw + R"j("}]}])j");
    SetBody("[" + Para("Hello") + "]");
    // The Subject holds an image tag and another field tag. After expansion both must stay plain
    // text and must not be expanded again.
    SetText("Subject", "<<image1>> (!field name=Form !)");
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    const auto document = Body();
    // Two paragraphs: the mail's Hello and the signature.
    ASSERT_EQ(document.paragraphs.size(), 2u);
    // The signature's runs; of its raw records, the URL resource only.
    std::vector<notes::richtext::Run> runs;
    // Text and link runs are kept; of the raw runs, only those starting with the two bytes checked
    // below.
    for (const auto& r : document.paragraphs[1].runs) {
        if (r.kind != notes::richtext::Run::Kind::Raw ||
            (r.record.size() > 1 && r.record[0] == 0xF6 && r.record[1] == 0xFF)) {
            runs.push_back(r);
        }
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "Re: <<image1>> (!field name=Form !)");
    EXPECT_EQ(runs[1].link, "https://acme.example/?s=<<image1>> (!field name=Form !)");
    ASSERT_EQ(runs[2].kind, notes::richtext::Run::Kind::Raw);
    // The URL follows the fixed part of the record.
    const std::string expanded(runs[2].record.begin() + notes::ODSLengthOf<notes::CDRESOURCE>(),
                               runs[2].record.end());
    EXPECT_EQ(expanded, "https://acme.example/<<image1>> (!field name=Form !)");
    // No image run anywhere shows that the image tag from the Subject was not turned into a
    // picture.
    for (const auto& p : document.paragraphs) {
        for (const auto& r : p.runs) {
            EXPECT_NE(r.kind, notes::richtext::Run::Kind::Image);
        }
    }
}

}  // namespace
}  // namespace zodo::test
