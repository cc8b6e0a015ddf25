// Collapsible sections, the quoted history a Notes client writes below a
// reply: their records, their JSON form, the HTML and plain text they
// convert to, and sections that never end or end without a start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "notes/richtext/html.h"
#include "platform/ods.h"

namespace {

using namespace notes;
using namespace notes::richtext;

// Parses the JSON text and reads it as a description with default options. A refused description
// is recorded as a non-fatal failure that shows the error text, and the partly filled Document is
// still returned, so the test goes on.
Document Read(const char* json) {
    Document d;
    std::string error;
    EXPECT_TRUE(ReadDescription(Json::parse(json), {}, &d, &error)) << error;
    return d;
}

// Walks the record buffer one record at a time and keeps each signature in order. The status is
// checked after the loop so that a walk stopped by a malformed record fails the test, rather than
// just giving a shorter list.
std::vector<WORD> RecordSignatures(const std::vector<BYTE>& records) {
    std::vector<WORD> out;
    CDRecordWalker walker(records.data(), DWORD(records.size()));
    CDRecord rec;
    while (walker.Next(rec)) {
        out.push_back(rec.signature);
    }
    EXPECT_EQ(walker.status(), NOERROR);
    return out;
}

// Three paragraphs. The section opens in the second paragraph, and the end_section run at the end
// of the third closes it, so "May I?" is inside the section body.
constexpr const char* kReply = R"([
  {"paragraph": [{"text": "Fine."}]},
  {"paragraph": [{"section": "Ann Lee wrote:"}]},
  {"paragraph": [{"text": "May I?"}, {"end_section": true}]}])";

// The slice at indices 4 to 10 assumes the first paragraph, "Fine.", takes exactly the first four
// records. The round trip must give back both the same JSON description and byte-identical
// records.
TEST(RichTextSection, RecordsAreTheNotesClientsAndComeBackTheSame) {
    const std::vector<BYTE> records = BuildRecords(Read(kReply));
    const std::vector<WORD> sigs = RecordSignatures(records);
    // Second paragraph: paragraph, reference, empty text, begin, section
    // hotspot, begin, title hotspot.
    const std::vector<WORD> section(sigs.begin() + 4, sigs.begin() + 11);
    EXPECT_EQ(section,
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_BEGIN,
                                 SIG_CD_HOTSPOTBEGIN, SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN}));
    // The buffer ends with two end records, one for each of the two begin records in the section
    // paragraph.
    EXPECT_EQ(std::vector<WORD>(sigs.end() - 2, sigs.end()), (std::vector<WORD>{kSigEnd, kSigEnd}));
    Document back;
    // Parsing the built records must rebuild the section runs themselves, since both the
    // description and a second build are compared with the originals.
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &back), NOERROR);
    EXPECT_EQ(WriteDescription(back), Json::parse(kReply));
    EXPECT_EQ(BuildRecords(back), records);
}

TEST(RichTextSection, HtmlShowsTheSectionAsTheWebMailDoesAndPlainTextItsTitle) {
    const Document d = Read(kReply);
    const std::string html = WriteHtml(d, {});
    // The section title is wrapped in head, title and font elements. The body div is left open
    // here, so the following paragraphs fall inside it.
    EXPECT_NE(html.find("<p>Fine.</p>\r\n<br><br><div class=\"domino-section\"><div "
                        "class=\"domino-section-head\"><span class=\"domino-section-title\"><font "
                        "color=\"#424282\">Ann Lee wrote:</font></span></div><div "
                        "class=\"domino-section-body\">"),
              std::string::npos)
        << html;
    // Both divs, the body and the section, close right after the last paragraph that precedes the
    // end_section run.
    EXPECT_NE(html.find("<p>May I?</p></div></div>"), std::string::npos) << html;
    // The section becomes only its title line. Each paragraph ends in CRLF, and the title has a
    // blank line above and below it.
    EXPECT_EQ(WritePlainText(d), "Fine.\r\n\r\nAnn Lee wrote:\r\n\r\nMay I?\r\n");
}

// First case: a section with no end_section run. Both of its divs are still closed after the last
// paragraph, before </body>.
TEST(RichTextSection, ASectionThatNeverEndsIsClosedAndAnEndWithoutOneIsKeptRaw) {
    const Document open =
        Read(R"([{"paragraph": [{"section": "quoted"}]}, {"paragraph": [{"text": "old"}]}])");
    const std::string html = WriteHtml(open, {});
    EXPECT_NE(html.find("<p>old</p>\r\n</div></div>\r\n</body>"), std::string::npos) << html;

    // Second case: end records with no section before them are appended to a plain one-paragraph
    // document.
    std::vector<BYTE> records = BuildRecords(Read(R"([{"paragraph": [{"text": "a"}]}])"));
    const std::vector<BYTE> end =
        BuildRecords(Read(R"([{"paragraph": [{"section": "x"}, {"end_section": true}]}])"));
    // The last 12 bytes of a section that is opened and ended are just its two end records, six
    // bytes each.
    records.insert(records.end(), end.end() - 12, end.end());  // the two end records alone
    Document back;
    // Parsing still succeeds. The stray end records stay in the same paragraph as a run of kind
    // Raw rather than being dropped.
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &back), NOERROR);
    ASSERT_EQ(back.paragraphs.size(), 1u);
    ASSERT_EQ(back.paragraphs[0].runs.size(), 3u);
    EXPECT_EQ(back.paragraphs[0].runs[1].kind, Run::Kind::Raw);
}

// A section run carrying a formatting attribute, and an end_section that is false, are both
// refused. Each error text names "section".
TEST(RichTextSection, BadSectionRunsAreRefusedWithTheirPlace) {
    for (const char* bad : {R"([{"paragraph": [{"section": "x", "bold": true}]}])",
                            R"([{"paragraph": [{"end_section": false}]}])"}) {
        Document d;
        std::string error;
        EXPECT_FALSE(ReadDescription(Json::parse(bad), {}, &d, &error)) << bad;
        EXPECT_NE(error.find("section"), std::string::npos) << error;
    }
}

}  // namespace
