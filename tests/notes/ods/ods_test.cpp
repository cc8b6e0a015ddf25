// Canonical layouts: lengths, byte positions, read∘write identity, bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "notes/ods/layouts.h"
#include "platform/ods.h"

namespace {

using namespace notes;

// Checks the conversion between canonical byte layouts and host structures: ODSLength per type, a
// read-then-write round trip over every layout from ods::AllLayouts, fixed byte positions for
// several structures, and refusal of short buffers and unknown types. The walker tests feed
// hand-built streams that mix byte, word and long header forms. EnumCompositeMemory calls an
// action per record. CDRecordWalker yields records through Next until it returns false, and then
// gives its verdict through status.
TEST(OdsLength, EveryTypeHasItsContractLength) {
    const struct {
        WORD type;
        WORD length;
    } cases[] = {
        {ODS_BSIG, 2},
        {ODS_WSIG, 4},
        {ODS_LSIG, 6},
        {ODS_MIME_PART, 24},
        {ODS_FILEOBJECT, 36},
        {ODS_CDPARAGRAPH, 2},
        {ODS_CDPABDEFINITION, 70},
        {ODS_CDPABREFERENCE, 4},
        {ODS_CDTEXT, 8},
        {ODS_CDFONTTABLE, 6},
        {ODS_CFONTFACE, 34},
        {ODS_CDBEGINRECORD, 6},
        {ODS_CDHOTSPOTBEGIN, 12},
        {ODS_CDRESOURCE, 26},
        {ODS_CDGRAPHIC, 28},
        {ODS_CDIMAGEHEADER, 28},
        {ODS_CDIMAGESEGMENT, 10},
    };
    // ODSLength reports the canonical byte length for each type id; an unknown id such as 12345
    // yields 0, and ODSLengthOf<MIME_PART> agrees with the table's 24.
    for (const auto& c : cases) {
        EXPECT_EQ(ODSLength(c.type), c.length) << "type " << c.type;
    }
    EXPECT_EQ(ODSLength(12345), 0);
    EXPECT_EQ(ODSLengthOf<MIME_PART>(), 24);
}

// Random canonical bytes -> host -> canonical gives the same bytes, except
// padding, which always comes back zero; and host -> canonical -> host is
// stable.
TEST(OdsConvert, ReadThenWriteIsIdentityForEveryLayout) {
    // A fixed seed makes the random input, and so any failure, repeat from run to run.
    std::mt19937 rng(7);
    for (const ods::Layout& layout : ods::AllLayouts()) {
        std::vector<BYTE> in(layout.canonical_length);
        for (BYTE& b : in) {
            b = static_cast<BYTE>(rng());
        }
        // Expected output: the input with pad bytes zeroed.
        std::vector<BYTE> expected = in;
        std::size_t at = 0;
        // Fields lie back to back in canonical order, each taking width times count bytes, so at
        // tracks each field's canonical offset; fields marked kPad are zeroed in the expectation.
        for (const ods::Field& f : layout.fields) {
            if (f.host_offset == ods::kPad) {
                std::memset(expected.data() + at, 0, std::size_t(f.width) * f.count);
            }
            at += std::size_t(f.width) * f.count;
        }
        // Rounding host_size down to whole max_align_t units and adding one gives at least
        // host_size bytes, aligned for any field: for host_size 24 and a 16-byte max_align_t that
        // is 2 units, or 32 bytes.
        std::vector<std::max_align_t> host((layout.host_size / sizeof(std::max_align_t)) + 1);
        const BYTE* src = in.data();
        ASSERT_EQ(ODSReadMemory(&src, in.data() + in.size(), layout.type, host.data(), 1), NOERROR);
        // src must advance by exactly canonical_length, and dst below must do the same, so a
        // layout that reads or writes too few bytes fails here.
        EXPECT_EQ(src, in.data() + in.size());
        std::vector<BYTE> out(layout.canonical_length);
        BYTE* dst = out.data();
        ASSERT_EQ(ODSWriteMemory(&dst, out.data() + out.size(), layout.type, host.data(), 1),
                  NOERROR);
        EXPECT_EQ(dst, out.data() + out.size());
        EXPECT_EQ(out, expected) << "type " << layout.type;
    }
}

TEST(OdsConvert, MimePartFieldsSitAtTheirOffsets) {
    MIME_PART part;
    part.wVersion = 2;
    part.dwFlags = 0x01020307;
    part.cPartType = MIME_PART_BODY;
    part.cSpare = 0x55;
    part.wByteCount = 0x1234;
    part.wBoundaryLen = 0x0010;
    part.wHeadersLen = 0x0200;
    part.wSpare = 0xBEEF;
    part.dwSpare = 0xA1B2C3D4;
    BYTE out[24];
    BYTE* dst = out;
    ASSERT_EQ(ODSWrite(dst, out + sizeof out, part), NOERROR);
    // Multi-byte fields are little-endian, so dwFlags 0x01020307 is written as 07 03 02 01 at
    // offset 4, and the two-byte gaps at offsets 2 and 18 are written as zero.
    const BYTE expected[24] = {0x02, 0x00, 0x00, 0x00, 0x07, 0x03, 0x02, 0x01,
                               0x02, 0x55, 0x34, 0x12, 0x10, 0x00, 0x00, 0x02,
                               0xEF, 0xBE, 0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, std::memcmp(out, expected, 24));
    MIME_PART back;
    const BYTE* src = out;
    ASSERT_EQ(ODSRead(src, out + sizeof out, back), NOERROR);
    EXPECT_EQ(back.dwFlags, part.dwFlags);
    EXPECT_EQ(back.wHeadersLen, part.wHeadersLen);
    EXPECT_EQ(back.dwSpare, part.dwSpare);
}

TEST(OdsConvert, FileObjectAndTextRecordLayouts) {
    FILEOBJECT fo;
    fo.Header.ObjectType = OBJECT_FILE;
    fo.Header.RRV = 0x11223344;
    fo.FileNameLength = 11;
    fo.HostType = HOST_STREAM;
    fo.FileSize = 70000;
    fo.FileCreated.Innards[0] = 1;
    fo.FileModified.Innards[1] = 0x02000000;
    BYTE out[36];
    BYTE* dst = out;
    ASSERT_EQ(ODSWrite(dst, out + sizeof out, fo), NOERROR);
    // RRV 0x11223344 is written as 44 33 22 11 at offset 2, and FileSize 70000, which is 0x11170,
    // as 70 11 01 00 at offset 16; FileModified.Innards[1] = 0x02000000 puts 02 in the final byte.
    const BYTE expected[36] = {0, 0, 0x44, 0x33, 0x22, 0x11, 11,   0, 0x00, 0x0F, 0, 0,
                               0, 0, 0,    0,    0x70, 0x11, 0x01, 0, 1,    0,    0, 0,
                               0, 0, 0,    0,    0,    0,    0,    0, 0,    0,    0, 2};
    EXPECT_EQ(0, std::memcmp(out, expected, 36));

    CDTEXT text;
    text.Header.Signature = SIG_CD_TEXT;
    text.Header.Length = 13;
    text.FontID = FONTID{5, 1, 2, 10};
    BYTE t[8];
    dst = t;
    ASSERT_EQ(ODSWrite(dst, t + 8, text), NOERROR);
    // The header's two signature bytes come first, then Length 13 as a little-endian word, then
    // the four FONTID values, one byte each in the order given.
    const BYTE texp[8] = {0x85, 0xFF, 13, 0, 5, 1, 2, 10};
    EXPECT_EQ(0, std::memcmp(t, texp, 8));
}

TEST(OdsConvert, ArraysAndRunsOfStructures) {
    CFONTFACE faces[2];
    faces[0].Face = 5;
    std::strcpy(faces[0].Name, "Arial");
    faces[1].Face = 6;
    std::memset(faces[1].Name, 'x', MAXFACESIZE);  // full name, no terminator
    std::vector<BYTE> out(68);
    BYTE* dst = out.data();
    ASSERT_EQ(ODSWriteMemory(&dst, out.data() + out.size(), ODS_CFONTFACE, faces, 2), NOERROR);
    // Two 34-byte CFONTFACE records take 68 bytes, so out[34] starts the second record and holds
    // its Face 6, and out[67] is the last byte of its unterminated name.
    EXPECT_EQ(out[34], 6);
    EXPECT_EQ(out[67], 'x');
    CFONTFACE back[2];
    const BYTE* src = out.data();
    ASSERT_EQ(ODSReadMemory(&src, out.data() + out.size(), ODS_CFONTFACE, back, 2), NOERROR);
    EXPECT_STREQ(back[0].Name, "Arial");
    // memcmp is used rather than a string compare because the second Name has no terminator to
    // stop at.
    EXPECT_EQ(0, std::memcmp(back[1].Name, faces[1].Name, MAXFACESIZE));

    CDPABDEFINITION pab;
    pab.Tab[0] = 720;
    pab.Tab[19] = 0xFFFF;
    pab.Flags2 = 0x8001;
    BYTE p[70];
    dst = p;
    ASSERT_EQ(ODSWrite(dst, p + 70, pab), NOERROR);
    EXPECT_EQ(p[22], 0xD0);  // Tab[0] low byte, after header and nine words
    EXPECT_EQ(p[23], 0x02);
    EXPECT_EQ(p[60], 0xFF);  // Tab[19]
    EXPECT_EQ(p[68], 0x01);  // Flags2 after Flags (2) and TabTypes (4)
    EXPECT_EQ(p[69], 0x80);
}

TEST(OdsConvert, RefusesShortBuffersAndUnknownTypes) {
    BYTE buf[23] = {};
    MIME_PART part;
    const BYTE* src = buf;
    // 23 bytes is one short of MIME_PART's 24, so reading and writing both fail with ERR_ODS and
    // leave the cursor where it was.
    EXPECT_EQ(ODSRead(src, buf + sizeof buf, part), ERR_ODS);
    EXPECT_EQ(src, buf);  // nothing consumed
    BYTE* dst = buf;
    EXPECT_EQ(ODSWrite(dst, buf + sizeof buf, part), ERR_ODS);
    EXPECT_EQ(dst, buf);
    src = buf;
    // An unknown type id is a parameter error, not a format error.
    EXPECT_EQ(ODSReadMemory(&src, buf + sizeof buf, 9999, &part, 1), ERR_BAD_PARAM);
    CDTEXT two[2];
    src = buf;
    // Two 8-byte CDTEXT records need 16 bytes: an end 15 bytes in fails, and an end 16 bytes in
    // succeeds.
    EXPECT_EQ(ODSReadMemory(&src, buf + 15, ODS_CDTEXT, two, 2), ERR_ODS);
    EXPECT_EQ(ODSReadMemory(&src, buf + 16, ODS_CDTEXT, two, 2), NOERROR);
}

// --- record walker ---------------------------------------------------------

std::vector<BYTE> Stream(std::initializer_list<int> bytes) {
    std::vector<BYTE> v;
    for (int b : bytes) {
        v.push_back(static_cast<BYTE>(b));
    }
    return v;
}

struct Seen {
    std::vector<WORD> signatures;
    std::vector<DWORD> lengths;
    std::vector<DWORD> offsets;
};

STATUS Collect(const CDRecord& rec, void* ctx) {
    // Records each record's signature, length and offset in Seen, and returns NOERROR so the walk
    // goes on to the end of the stream.
    auto* seen = static_cast<Seen*>(ctx);
    seen->signatures.push_back(rec.signature);
    seen->lengths.push_back(rec.length);
    seen->offsets.push_back(rec.offset);
    return NOERROR;
}

TEST(RecordWalk, AllThreeHeaderFormsWithPadding) {
    // paragraph (byte form, 2), text (word form, 9 bytes + pad), graphic
    // (long form, 6 bytes), pab reference (byte form, 4).
    auto s = Stream({0x81, 0x02,                                            //
                     0x85, 0xFF, 0x09, 0x00, 1,    0,    0, 10, 'A', 0x00,  //
                     0x99, 0x00, 0x06, 0x00, 0x00, 0x00,                    //
                     0x83, 0x04, 0x07, 0x00});
    Seen seen;
    EXPECT_EQ(EnumCompositeMemory(s.data(), DWORD(s.size()), Collect, &seen), NOERROR);
    EXPECT_EQ(seen.signatures,
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_TEXT, SIG_CD_GRAPHIC, 0x83}));
    EXPECT_EQ(seen.lengths, (std::vector<DWORD>{2, 9, 6, 4}));
    // The offsets are 0, 2, 12 and 18: the 9-byte text at 2 is followed by one pad byte, so the
    // graphic starts at 2 + 10 = 12, and 12 + 6 = 18 for the final 4-byte record.
    EXPECT_EQ(seen.offsets, (std::vector<DWORD>{0, 2, 12, 18}));
}

TEST(RecordWalk, BrokenStreamsStopWithAStatus) {
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        std::size_t records_before;
    } cases[] = {
        {"word length past the end", Stream({0x81, 0x02, 0x85, 0xFF, 0x40, 0x00, 1, 2}), 1},
        {"long length past the end", Stream({0x99, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), 0},
        {"truncated long header", Stream({0x81, 0x02, 0x99, 0x00, 0x10}), 1},
        {"truncated word header", Stream({0x85, 0xFF, 0x08}), 0},
        {"single trailing byte", Stream({0x81, 0x02, 0x81}), 1},
        {"length shorter than header", Stream({0x85, 0xFF, 0x03, 0x00}), 0},
        {"byte length one", Stream({0x81, 0x01}), 0},
    };
    // records_before is how many whole records Collect sees before the stream breaks, so a fault
    // after a leading paragraph still lets that paragraph through while the walk returns ERR_ODS.
    for (const auto& c : cases) {
        Seen seen;
        EXPECT_EQ(EnumCompositeMemory(c.bytes.data(), DWORD(c.bytes.size()), Collect, &seen),
                  ERR_ODS)
            << c.what;
        EXPECT_EQ(seen.signatures.size(), c.records_before) << c.what;
    }
}

TEST(RecordWalk, ZeroLengthStepsOverHeaderAndOddLastRecordNeedsNoPad) {
    // word form with length 0, then a final 9-byte text without its pad.
    auto s = Stream({0x82, 0xFF, 0x00, 0x00, 0x85, 0xFF, 0x09, 0x00, 1, 0, 0, 10, 'Z'});
    // The word-form record with length 0 reports length 4, its header size. The 9-byte text after
    // it is the last record, so its missing pad byte is no error, and data_length is 9 minus 4
    // header bytes, which is 5.
    CDRecordWalker walker(s.data(), DWORD(s.size()));
    CDRecord rec;
    ASSERT_TRUE(walker.Next(rec));
    EXPECT_EQ(rec.signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(rec.length, 4u);
    ASSERT_TRUE(walker.Next(rec));
    EXPECT_EQ(rec.data_length(), 5u);
    EXPECT_EQ(rec.data()[4], 'Z');
    EXPECT_FALSE(walker.Next(rec));
    EXPECT_EQ(walker.status(), NOERROR);
}

TEST(RecordWalk, ZeroLengthLongRecordStepsEightBytes) {
    // A long-form record of length 0, two bytes the step covers, a paragraph.
    auto s = Stream({0x7C, 0x00, 0, 0, 0, 0, 0xEE, 0xEE, 0x81, 0x02});
    // A long-form record with length 0 reports length 8 and steps over its 6 header bytes plus the
    // two 0xEE bytes, so the paragraph after it is still found.
    CDRecordWalker walker(s.data(), DWORD(s.size()));
    CDRecord rec;
    ASSERT_TRUE(walker.Next(rec));
    EXPECT_EQ(rec.signature, SIG_CD_IMAGESEGMENT);
    EXPECT_EQ(rec.length, 8u);
    ASSERT_TRUE(walker.Next(rec));
    EXPECT_EQ(rec.signature, SIG_CD_PARAGRAPH);
    EXPECT_FALSE(walker.Next(rec));
    EXPECT_EQ(walker.status(), NOERROR);

    // At the end of the value: the walk ends there, never past it.
    auto tail = Stream({0x81, 0x02, 0x7C, 0x00, 0, 0, 0, 0});
    // Here only the 6 header bytes remain after the paragraph, so an 8-byte step would run past
    // the end; the walk stops at the end instead, counting both records and reporting NOERROR.
    CDRecordWalker end(tail.data(), DWORD(tail.size()));
    int records = 0;
    while (end.Next(rec)) {
        ++records;
    }
    EXPECT_EQ(records, 2);
    EXPECT_EQ(end.status(), NOERROR);
}

TEST(RecordWalk, ActionResultStopsTheWalk) {
    auto s = Stream({0x81, 0x02, 0x81, 0x02, 0x81, 0x02});
    int calls = 0;
    auto stop_second = [](const CDRecord&, void* ctx) -> STATUS {
        return ++*static_cast<int*>(ctx) == 2 ? STATUS(77) : NOERROR;
    };
    // The action's status ends the walk and is returned as is: the second call returns 77, so the
    // third record is never visited and calls stays at 2.
    EXPECT_EQ(EnumCompositeMemory(s.data(), DWORD(s.size()), stop_second, &calls), 77);
    EXPECT_EQ(calls, 2);
    // A null, zero-length stream is an empty walk that returns NOERROR.
    EXPECT_EQ(EnumCompositeMemory(nullptr, 0, stop_second, &calls), NOERROR);
}

}  // namespace
