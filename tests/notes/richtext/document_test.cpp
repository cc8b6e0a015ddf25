// Rich text descriptions: description -> records -> description, the record
// stream's shape, records the description has no words for, items of at
// most 65535 bytes, and the "richtext" kind of the database JSON tool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "codec/base64.h"
#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "notes/store/json_database.h"
#include "notes/store/json_items.h"
#include "platform/ods.h"
#include "tests/notes/richtext/richtext_test_data.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;
using namespace notes::richtext;
using codec::Base64Encode;

// Description to Document to records. A failed read is reported but does not stop the caller.
std::vector<BYTE> Build(const Json& description) {
    Document d;
    std::string error;
    EXPECT_TRUE(ReadDescription(description, {}, &d, &error)) << error;
    return BuildRecords(d);
}

// Parses records into a Document and writes its description. The optional fonts text is passed
// through to ParseRecords.
Json Describe(const std::vector<BYTE>& records, std::string_view fonts = {}) {
    Document d;
    EXPECT_EQ(ParseRecords(records.data(), records.size(), &d, fonts), NOERROR);
    return WriteDescription(d);
}

// Besides listing the signatures, this checks that the walker ended without error and consumed
// every byte, so a trailing partial record fails the test. Callers rely on these checks even when
// they ignore the result.
std::vector<WORD> Signatures(const std::vector<BYTE>& records) {
    std::vector<WORD> out;
    CDRecordWalker walker(records.data(), DWORD(records.size()));
    CDRecord rec;
    while (walker.Next(rec)) {
        out.push_back(rec.signature);
    }
    EXPECT_EQ(walker.status(), NOERROR);
    EXPECT_EQ(walker.position(), records.size());
    return out;
}

TEST(RichTextDescription, RoundTripsThroughRecords) {
    const std::string png = Base64Encode(richtext_test::TinyPng(120, 40).data(), 40);
    // The cases cover an empty description, an empty paragraph, a styled run, two paragraphs with
    // non-ASCII text, adjacent runs sharing one link, fonts that repeat, a picture, and raw
    // records.
    const Json cases[] = {
        Json::parse(R"([])"),
        Json::parse(R"([{"paragraph": []}])"),
        Json::parse(R"([{"paragraph": [{"text": "Kind regards,", "bold": true, "font": "Arial",
                         "size": 10, "color": "#1a4d8f"}]}])"),
        Json::parse(R"([{"paragraph": [{"text": "a", "italic": true, "underline": true,
                         "strike": true, "size": 14, "color": "#ff0000", "font": "Roman"},
                        {"break": true},
                        {"link": "https://acme.example", "text": "acme.example"},
                        {"text": " tail", "font": "Typewriter"}]},
                        {"paragraph": [{"text": "second"}, {"text": "Ünïcödé € text"}]}])"),
        Json::parse(R"([{"paragraph": [{"link": "https://x.example/a?b=c&d", "text": "two ",
                         "bold": true}, {"link": "https://x.example/a?b=c&d", "text": "runs"},
                        {"link": "https://y.example", "text": "next"}]}])"),
        Json::parse(R"([{"paragraph": [{"text": "Ann", "font": "Georgia"},
                        {"text": "Lee", "font": "Verdana", "color": "#808080"},
                        {"text": "x", "font": "Georgia", "size": 8}]}])"),
        Json::parse(R"([{"paragraph": [{"base64": ")" + png +
                    R"(", "width": 120, "height": 40}]}])"),
        Json::parse(R"([{"paragraph": [{"raw": "qQI="}, {"raw": "7gAGAAAA"}]}])"),
    };
    for (const Json& description : cases) {
        SCOPED_TRACE(description.dump());
        const std::vector<BYTE> records = Build(description);
        Signatures(records);
        Document d;
        std::string error;
        ASSERT_TRUE(ReadDescription(description, {}, &d, &error)) << error;
        // The document parsed from the records must describe the same way as the document read
        // straight from the description, so the records lose nothing the description says.
        EXPECT_EQ(Describe(records), WriteDescription(d));
        // The description of the records builds the very same records.
        EXPECT_EQ(Build(Describe(records)), records);
    }
}

TEST(RichTextDescription, RecordShape) {
    const auto records = Build(Json::parse(
        R"([{"paragraph": [{"text": "Hi", "font": "Arial", "color": "#1a4d8f"},
                           {"link": "https://a.example", "text": "a"}]},
            {"paragraph": [{"base64": ")" +
        Base64Encode(richtext_test::TinyPng(3, 4, 30000).data(), 30024) + R"("}]}])"));
    // The font table comes once, first. Each paragraph opens with PARAGRAPH and PABREFERENCE, and
    // only the first one defines the PAB; the second reuses it. A colour record precedes the
    // coloured text, and the link text sits between hotspot begin and end.
    const std::vector<WORD> expected = {
        SIG_CD_FONTTABLE,   SIG_CD_PARAGRAPH,    SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
        kSigTextColor,      SIG_CD_TEXT,         SIG_CD_HOTSPOTBEGIN,  SIG_CD_TEXT,
        kSigHotspotEnd,     SIG_CD_PARAGRAPH,    SIG_CD_PABREFERENCE,  SIG_CD_GRAPHIC,
        SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT,  SIG_CD_IMAGESEGMENT};
    EXPECT_EQ(Signatures(records), expected);
    // The picture's size came from its header; the data from all segments.
    Document d;
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &d), NOERROR);
    const richtext::Run& image = d.paragraphs[1].runs[0];
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 4);
    // The image data is reassembled from all of its segments.
    EXPECT_EQ(image.data, richtext_test::TinyPng(3, 4, 30000));
    EXPECT_EQ(d.paragraphs[0].runs[0].color, "#1a4d8f");
    EXPECT_EQ(d.paragraphs[0].runs[0].font, "Arial");
}

TEST(RichTextDescription, ForeignRecordsAreKept) {
    // A paragraph definition with margins, an odd-length unknown word record
    // (with its pad byte) and a text record with NUL line breaks.
    std::vector<BYTE> records = {0x81, 0x02};
    std::vector<BYTE> def(70, 0);
    def[0] = 0x82, def[1] = 0xFF, def[2] = 70, def[4] = 7, def[14] = 0xA0, def[15] = 0x05;
    records.insert(records.end(), def.begin(), def.end());
    records.insert(records.end(), {0x83, 0x04, 0x07, 0x00});
    records.insert(records.end(), {0x99, 0xFF, 0x05, 0x00, 0x42, 0x00});  // unknown, odd, padded
    records.insert(records.end(), {0x85, 0xFF, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x0A, 'a', 0, 'b', 0});
    Document d;
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &d), NOERROR);
    const Json j = WriteDescription(d);
    ASSERT_EQ(j.size(), 1u);
    const Json& runs = j[0]["paragraph"];
    // The three records the description has no words for become raw runs, followed by one text
    // run.
    ASSERT_EQ(runs.size(), 4u) << j.dump();
    EXPECT_TRUE(runs[0].contains("raw"));
    EXPECT_TRUE(runs[1].contains("raw"));
    EXPECT_TRUE(runs[2].contains("raw"));
    // The NUL separators in the text record read back as "\n".
    EXPECT_EQ(runs[3]["text"], "a\nb");
    // Nothing is lost: the raw records come back byte for byte.
    const std::vector<BYTE> again = BuildRecords(d);
    // std::search only requires the original bytes to appear as a contiguous block somewhere in
    // the rebuilt stream, so their position may shift.
    EXPECT_NE(std::search(again.begin(), again.end(), def.begin(), def.end()), again.end());
    const std::vector<BYTE> odd = {0x99, 0xFF, 0x05, 0x00, 0x42, 0x00};
    EXPECT_NE(std::search(again.begin(), again.end(), odd.begin(), odd.end()), again.end());
}

TEST(RichTextDescription, BrokenStreamsKeepWhatCameBefore) {
    auto records = Build(Json::parse(R"([{"paragraph": [{"text": "ok"}]}])"));
    // A record is appended that claims more bytes than follow it.
    records.insert(records.end(), {0x85, 0xFF, 0x40, 0x00, 0x01});
    Document d;
    // Parsing reports ERR_ODS, yet the paragraph parsed before the damaged record stays in the
    // document.
    EXPECT_EQ(ParseRecords(records.data(), records.size(), &d), ERR_ODS);
    ASSERT_EQ(d.paragraphs.size(), 1u);
    EXPECT_EQ(d.paragraphs[0].runs.at(0).text, "ok");
}

TEST(RichTextDescription, RejectsBadInput) {
    // The inputs are: a top-level object instead of an array, a non-string text, size 0, a colour
    // name, an unknown key, raw and base64 values the reader refuses, an image path that leaves
    // the base directory, and a break set to false.
    const char* bad[] = {
        R"({"paragraph": []})",
        R"([{"paragraph": [{"text": 1}]}])",
        R"([{"paragraph": [{"text": "x", "size": 0}]}])",
        R"([{"paragraph": [{"text": "x", "color": "blue"}]}])",
        R"([{"paragraph": [{"text": "x", "colour": "#000000"}]}])",
        R"([{"paragraph": [{"raw": "AAAA"}]}])",
        R"([{"paragraph": [{"base64": "AAAA"}]}])",
        R"([{"paragraph": [{"image": "../../etc/passwd"}]}])",
        R"([{"paragraph": [{"break": false}]}])",
    };
    for (const char* text : bad) {
        Document d;
        std::string error;
        EXPECT_FALSE(ReadDescription(Json::parse(text), "/tmp", &d, &error)) << text;
        // Every rejection must also come with a message.
        EXPECT_FALSE(error.empty());
    }
}

TEST(RichTextDescription, LargeTextSplitsAtRecordBoundaries) {
    Document d;
    // 400 paragraphs of 900 characters give about 360000 bytes of text. At 65535 bytes per item
    // that is at least 360000 / 65535 ≈ 5.5, hence six items.
    for (int i = 0; i < 400; ++i) {
        richtext::Run r;
        r.text = std::string(900, char('a' + i % 26));
        d.paragraphs.push_back(Paragraph{{r}});
    }
    const std::vector<BYTE> records = BuildRecords(d);
    const auto items = SplitIntoItems(records);
    ASSERT_GE(items.size(), 6u);
    std::vector<BYTE> joined;
    for (const auto& item : items) {
        EXPECT_LE(item.size(), 65535u);
        // Each item starts with the type word TYPE_COMPOSITE, stored as a low byte followed by a
        // zero.
        ASSERT_EQ(item[0], TYPE_COMPOSITE);
        ASSERT_EQ(item[1], 0);
        Signatures(std::vector<BYTE>(item.begin() + 2, item.end()));  // each walks cleanly
        joined.insert(joined.end(), item.begin() + 2, item.end());
    }
    // With the two-byte prefixes removed and the items joined in order, the original stream is
    // reproduced exactly.
    EXPECT_EQ(joined, records);
}

TEST(RichTextDescription, LongRunsComeBackAsOneRun) {
    // Several text records of one run, cut between characters, with the
    // exact colour repeated before each.
    std::string text;
    for (int i = 0; i < 9000; ++i) {
        // Each unit is 2 + 1 + 3 = 6 bytes. 8910 units plus 90 newlines make 53550 bytes, more
        // than one text record holds.
        text += i % 100 == 99 ? "\n" : "\xC3\xA9x\xE2\x82\xAC";
    }
    Document d;
    richtext::Run r;
    r.text = text;
    r.color = "#1a4d8f";
    r.bold = true;
    d.paragraphs.push_back(Paragraph{{r}});
    const std::vector<BYTE> records = BuildRecords(d);
    std::size_t texts = 0;
    for (WORD sig : Signatures(records)) {
        texts += sig == SIG_CD_TEXT;
    }
    EXPECT_GE(texts, 3u);
    Document back;
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &back), NOERROR);
    // The text records are merged back into a single run on parse.
    ASSERT_EQ(back.paragraphs.at(0).runs.size(), 1u);
    EXPECT_EQ(back.paragraphs[0].runs[0].text, text);
    // Rebuilding the merged run gives byte-identical records, so the splitting is repeatable.
    EXPECT_EQ(BuildRecords(back), records);
}

TEST(RichTextDescription, DatabaseJsonImportAndExport) {
    zodo::test::ScratchDir scratch("richtext_json");
    const auto png = richtext_test::TinyPng(120, 40);
    std::filesystem::create_directories(scratch.path() / "in");
    {
        // The description names the picture by file name, and the import reads it from the "in"
        // directory.
        std::ofstream f(scratch.path() / "in" / "logo.png", std::ios::binary);
        f.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    const std::string text = R"({"database": "sig.nsf", "documents": [{"items": [
        {"name": "Form", "type": "text", "value": "Sig"},
        {"name": "Body", "type": "richtext", "value": [
          {"paragraph": [{"text": "Kind regards,", "bold": true, "font": "Arial", "size": 10,
                          "color": "#1a4d8f"}, {"break": true},
                         {"link": "https://acme.example", "text": "acme.example"}]},
          {"paragraph": [{"image": "logo.png", "width": 120, "height": 40}]}]}]}]})";
    store::json::ImportSummary summary;
    std::string error;
    ASSERT_TRUE(store::json::ImportDatabase(text, scratch.path() / "in", &summary, &error))
        << error;
    store::json::Json out;
    ASSERT_TRUE(store::json::ExportDatabase("sig.nsf", &out, &error)) << error;
    const auto& items = out["documents"][0]["items"];
    const store::json::Json* body = nullptr;
    for (const auto& item : items) {
        if (item["name"] == "Body") {
            body = &item;
        }
    }
    ASSERT_NE(body, nullptr);
    EXPECT_EQ((*body)["type"], "richtext");
    const Json& runs = (*body)["value"][0]["paragraph"];
    EXPECT_EQ(runs[0]["text"], "Kind regards,");
    EXPECT_EQ(runs[0]["color"], "#1a4d8f");
    // Index 2, because the break run sits at index 1.
    EXPECT_EQ(runs[2]["link"], "https://acme.example");
    const Json& image = (*body)["value"][1]["paragraph"][0];
    // On export, the file reference comes back as inline base64 of the same bytes.
    EXPECT_EQ(image["base64"], Base64Encode(png.data(), png.size()));
    EXPECT_EQ(image["width"], 120);

    // Re-importing the export gives the same value.
    out["database"] = "sig2.nsf";
    // The export carries the picture inline, so no file is needed under the new base directory.
    ASSERT_TRUE(store::json::ImportDatabase(out.dump(), scratch.path(), &summary, &error)) << error;
    store::json::Json again;
    ASSERT_TRUE(store::json::ExportDatabase("sig2.nsf", &again, &error)) << error;
    EXPECT_EQ(again["documents"][0]["items"], out["documents"][0]["items"]);
}

}  // namespace
