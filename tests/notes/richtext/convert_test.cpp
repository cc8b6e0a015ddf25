// Rich text -> MIME: the message shape the converter writes, the note-level
// operation with its conversion controls and attachments, the scratch
// database route (616), and HTML -> rich text -> HTML.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "notes/richtext/html.h"
#include "notes/richtext/mime_writer.h"
#include "notes/store/json_items.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/richtext.h"
#include "tests/notes/richtext/richtext_test_data.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;
using namespace notes::richtext;

// Two paragraphs: the first has a styled run, breaks, an italic underlined run whose text holds <,
// > and & for the escaping checks, and a link; the second holds one 120 by 40 picture. A failed
// read is only an EXPECT, so the partly filled document is still returned and callers fail on
// their own checks.
Document Signature() {
    Document d;
    std::string error;
    const Json description = Json::parse(
        R"([{"paragraph": [{"text": "Kind regards,", "bold": true, "font": "Arial",
                            "size": 12, "color": "#1a4d8f"},
                           {"break": true},
                           {"text": "Ann <Lee> & co", "italic": true, "underline": true},
                           {"break": true},
                           {"link": "https://acme.example", "text": "acme.example"}]},
            {"paragraph": [{"base64": ")" +
        codec::Base64Encode(richtext_test::TinyPng(120, 40).data(), 40) +
        R"(", "width": 120, "height": 40}]}])");
    EXPECT_TRUE(ReadDescription(description, {}, &d, &error)) << error;
    return d;
}

// Summary of a parsed message. Each text/plain, text/html or image/png part overwrites the earlier
// one of its type, so only the last one of each type is kept.
struct Shape {
    std::vector<std::string> content_types;  // in part order (prologs: the container)
    std::string plain, html, image_cid, image_data;
};

// Returns the value of the first CRLF-separated header line that starts with "name:" in any case,
// with leading spaces dropped. Returns empty when no line matches. For "Content-Type:
// text/plain\r\nX: y" and "Content-Type" the result is "text/plain".
std::string HeaderValue(const std::string& headers, const char* name) {
    const std::string lower_name = std::string(name) + ":";
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string::npos)
            end = headers.size();
        const std::string line = headers.substr(at, end - at);
        if (mime::StartsWithIgnoreCase(line, lower_name)) {
            std::string v = line.substr(lower_name.size());
            while (!v.empty() && v[0] == ' ')
                v.erase(0, 1);
            return v;
        }
        // Step past the CRLF. When the last line has no CRLF, end equals size, so at goes beyond
        // size and the loop stops.
        at = end + 2;
    }
    return {};
}

// Undoes the part's Content-Transfer-Encoding, which is compared in lower case only. Any other
// encoding, or none, returns the stored content as it is.
std::string Decode(const mime::Part& part) {
    const std::string cte = HeaderValue(part.headers, "Content-Transfer-Encoding");
    if (cte == "quoted-printable")
        return codec::QuotedPrintableDecode(part.content);
    if (cte == "base64") {
        // Line breaks are stripped first because the decoder is handed one flat string of base64
        // characters.
        std::string flat;
        for (char c : part.content) {
            if (c != '\r' && c != '\n')
                flat += c;
        }
        std::vector<BYTE> bytes;
        EXPECT_TRUE(codec::Base64Decode(flat, bytes));
        return std::string(bytes.begin(), bytes.end());
    }
    return part.content;
}

// Collects the content types in part order, skipping epilogs.
Shape Inspect(const mime::ParsedMessage& m) {
    Shape s;
    for (const mime::Part& p : m.parts) {
        if (p.type == MIME_PART_EPILOG)
            continue;
        std::string type = HeaderValue(p.headers, "Content-Type");
        // Parameters are cut off, so "text/html; charset=utf-8" becomes "text/html". With no ';'
        // the find gives npos and substr keeps the whole value.
        type = type.substr(0, type.find(';'));
        s.content_types.push_back(type);
        if (type == "text/plain")
            s.plain = Decode(p);
        if (type == "text/html")
            s.html = Decode(p);
        if (type == "image/png") {
            s.image_cid = HeaderValue(p.headers, "Content-ID");
            s.image_data = Decode(p);
        }
    }
    return s;
}

// With default options, plain text and a related group of HTML plus picture sit side by side under
// multipart/alternative.
TEST(RichTextToMime, AlternativeWithRelatedPictures) {
    const std::string text = BuildMimeMessage(Signature(), ConvertOptions{});
    const mime::ParsedMessage m = mime::ParseMessage(text);
    EXPECT_EQ(m.defects, 0u);
    const Shape s = Inspect(m);
    const std::vector<std::string> expected = {"multipart/alternative", "text/plain",
                                               "multipart/related", "text/html", "image/png"};
    EXPECT_EQ(s.content_types, expected);
    // In the plain form a link becomes "text <url>", each break becomes CRLF, and the paragraph
    // end adds a further blank line.
    EXPECT_EQ(s.plain,
              "Kind regards,\r\nAnn <Lee> & co\r\nacme.example <https://acme.example>\r\n\r\n");
    EXPECT_NE(s.html.find("<span style=\"font-family: Arial; font-size: 12pt; color: #1a4d8f\">"
                          "<b>Kind regards,</b></span><br>"),
              std::string::npos)
        << s.html;
    EXPECT_NE(s.html.find("<i><u>Ann &lt;Lee&gt; &amp; co</u></i>"), std::string::npos);
    EXPECT_NE(s.html.find("<a href=\"https://acme.example\">acme.example</a>"), std::string::npos);
    ASSERT_GE(s.image_cid.size(), 3u);
    // Content-ID is written as "<id>". The angle brackets are stripped so the id can be matched
    // against the "cid:" reference in the HTML. The size check above guarantees at least one
    // character between them.
    const std::string cid = s.image_cid.substr(1, s.image_cid.size() - 2);
    EXPECT_NE(s.html.find("<img src=\"cid:" + cid + "\" width=\"120\" height=\"40\""),
              std::string::npos)
        << s.html;
    const auto png = richtext_test::TinyPng(120, 40);
    EXPECT_EQ(s.image_data, std::string(png.begin(), png.end()));
}

// Each case pairs a set of options with the part types it must produce and the transfer encoding
// that every text part must carry. The first case keeps both forms in 8bit, the second keeps HTML
// only in base64, and the third keeps plain only in quoted-printable.
TEST(RichTextToMime, ControlsChooseShapeAndEncoding) {
    struct Case {
        ConvertOptions options;
        std::vector<std::string> types;
        const char* encoding;
    } cases[] = {
        {{0, 2, 1},
         {"multipart/alternative", "text/plain", "multipart/related", "text/html", "image/png"},
         "8bit"},
        {{2, 2, 0}, {"multipart/related", "text/html", "image/png"}, "base64"},
        {{1, 2, 2}, {"text/plain"}, "quoted-printable"},
    };
    for (const Case& c : cases) {
        const mime::ParsedMessage m = mime::ParseMessage(BuildMimeMessage(Signature(), c.options));
        const Shape s = Inspect(m);
        EXPECT_EQ(s.content_types, c.types);
        for (const mime::Part& p : m.parts) {
            // This is a prefix test. It skips the multipart containers, whose Content-Type does
            // not start with "text/".
            if (HeaderValue(p.headers, "Content-Type").rfind("text/", 0) == 0) {
                EXPECT_EQ(HeaderValue(p.headers, "Content-Transfer-Encoding"), c.encoding);
            }
        }
        // The plain-only case has no HTML part, so the formatting check is skipped there.
        if (!s.html.empty()) {
            EXPECT_NE(s.html.find("<b>Kind regards,</b>"), std::string::npos);
        }
    }
}

TEST(RichTextToMime, QuotedPrintableRoundTrips) {
    // The samples cover the empty string, '=' that must be escaped, spaces and a tab before a line
    // end, a line long enough to need soft breaks, multibyte UTF-8, and an embedded NUL. The NUL
    // is kept because the string is built with an explicit length of 5.
    const std::string samples[] = {"",
                                   "plain",
                                   "a=b\r\nline  \r\ntab\t",
                                   std::string(300, 'x'),
                                   "\xC3\xBC\xE2\x82\xAC end ",
                                   std::string("nul\0x", 5)};
    for (const std::string& s : samples) {
        const std::string q = codec::QuotedPrintableEncode(s);
        EXPECT_EQ(codec::QuotedPrintableDecode(q), s);
        std::size_t line = 0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            // The counter counts the characters since the last '\n'. A 76-character encoded line
            // plus its '\r' reaches 77, so 77 is the largest count allowed.
            line = q[i] == '\n' ? 0 : line + 1;
            EXPECT_LE(line, 77u);
        }
    }
}

// Each test gets a scratch directory named after the test and a freshly created mail.nsf, opened
// in SetUp.
class NoteConversion : public ::testing::Test {
  protected:
    NoteConversion() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("mail.nsf", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.nsf", db_.out()), NOERROR);
    }
    // Resets the conversion switch so that the scratch-database route enabled by one test does not
    // carry over into the next.
    void TearDown() override { OSSetEnvironmentVariable("ZodoConvertViaTempDB", "0"); }

    // SplitIntoItems yields values that begin with the two-byte type word. NSFItemAppend takes the
    // type separately, so those two bytes are skipped. Each chunk becomes its own Body item, and
    // together they form one rich text field.
    static void AddBody(NOTEHANDLE note, const Document& d) {
        for (const auto& value : SplitIntoItems(BuildRecords(d))) {
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    DWORD(value.size() - 2)),
                      NOERROR);
        }
    }
    static void AddAttachment(DBHANDLE db, NOTEHANDLE note, const std::string& name,
                              const std::string& bytes) {
        DWORD id = 0;
        ASSERT_EQ(NSFDbAllocObject(db, DWORD(bytes.size()), NOTE_CLASS_DOCUMENT, 0, &id), NOERROR);
        // Order matters: the object is allocated in the database, the bytes are staged in OS
        // memory, the object is written, and only then is the $FILE item that refers to it added.
        MemoryGuard memory;
        ASSERT_EQ(OSMemAlloc(0, DWORD(bytes.size()), memory.out()), NOERROR);
        {
            LockedObject locked(memory.get());
            std::memcpy(locked.get(), bytes.data(), bytes.size());
        }
        ASSERT_EQ(NSFDbWriteObject(db, id, memory.get(), 0, DWORD(bytes.size())), NOERROR);
        FILEOBJECT fo;
        fo.Header.ObjectType = OBJECT_FILE;
        // RRV ties this entry to the object allocated above. FileNameLength tells readers how many
        // name bytes follow the header.
        fo.Header.RRV = id;
        fo.FileNameLength = WORD(name.size());
        fo.HostType = HOST_STREAM;
        fo.FileSize = DWORD(bytes.size());
        // The buffer holds the on-disk FILEOBJECT followed directly by the name. The name is
        // copied at p once ODSWrite has written the header.
        std::vector<BYTE> value(ODSLength(ODS_FILEOBJECT) + name.size());
        BYTE* p = value.data();
        ASSERT_EQ(ODSWrite(p, value.data() + value.size(), fo), NOERROR);
        std::memcpy(p, name.data(), name.size());
        ASSERT_EQ(NSFItemAppend(note, ITEM_SIGN, "$FILE", 5, TYPE_OBJECT, value.data(),
                                DWORD(value.size())),
                  NOERROR);
    }
    // Converts the way the mail pipeline does: controls set to 1, 2, 1.
    static STATUS Convert(NOTEHANDLE note) {
        CCHANDLE cc = CCHANDLE::Null;
        EXPECT_EQ(MMCreateConvControls(&cc), NOERROR);
        EXPECT_EQ(MMSetMessageContentEncoding(cc, 1), NOERROR);
        EXPECT_EQ(MMSetAttachmentEncoding(cc, 2), NOERROR);
        EXPECT_EQ(MMSetMessageFormat(cc, 1), NOERROR);
        NOTE_INFO info;
        // The canonical flag and the note's MIME state are read here because MIMEConvertCDParts
        // takes both as arguments.
        NSFNoteGetInfo(note, &info);
        const STATUS s = MIMEConvertCDParts(note, (info.Flags & NOTE_FLAG_CANONICAL) != 0,
                                            NSFNoteHasMIMEPart(note), cc);
        // The controls are destroyed before the status is returned, so they are released on
        // failure as well.
        EXPECT_EQ(MMDestroyConvControls(cc), NOERROR);
        return s;
    }
    // Walks every Body item with NSFItemInfo and then NSFItemInfoNext until a lookup fails. The
    // result is empty when the note has no Body.
    static std::vector<WORD> BodyTypes(NOTEHANDLE note) {
        std::vector<WORD> types;
        BLOCKID item, value;
        WORD type = 0;
        DWORD length = 0;
        STATUS s = NSFItemInfo(note, "Body", 4, &item, &type, &value, &length);
        while (s == NOERROR) {
            types.push_back(type);
            s = NSFItemInfoNext(note, item, "Body", 4, &item, &type, &value, &length);
        }
        return types;
    }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
};

TEST_F(NoteConversion, ReplacesRichTextBodyWithMimeParts) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    AddBody(note.get(), Signature());
    const std::string big(100000, 'z');  // larger than one item: its part goes to an object
    AddAttachment(db_.get(), note.get(), "report.pdf", big);
    EXPECT_FALSE(NSFNoteHasMIMEPart(note.get()));
    ASSERT_EQ(Convert(note.get()), NOERROR);
    // The note is updated before the export reads it back from the database.
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);

    EXPECT_TRUE(NSFNoteHasMIMEPart(note.get()));
    // After conversion, every remaining Body item must be a MIME part; no composite item may be
    // left behind.
    for (WORD type : BodyTypes(note.get())) {
        EXPECT_EQ(type, TYPE_MIME_PART);
    }
    std::string text;
    ASSERT_EQ(mime::ExportMessage(db_.get(), note.get(), text), NOERROR);
    const Shape s = Inspect(mime::ParseMessage(text));
    // The attachment turns the top level into multipart/mixed, holding the alternative group and
    // then the file.
    const std::vector<std::string> expected = {"multipart/mixed",
                                               "multipart/alternative",
                                               "text/plain",
                                               "multipart/related",
                                               "text/html",
                                               "image/png",
                                               "application/octet-stream"};
    EXPECT_EQ(s.content_types, expected);
    EXPECT_NE(s.html.find("color: #1a4d8f"), std::string::npos);
    EXPECT_NE(text.find("filename=\"report.pdf\""), std::string::npos);
    const mime::ParsedMessage m = mime::ParseMessage(text);
    // The attachment is taken as the next-to-last part, with the closing epilog, which Inspect
    // skips, as the last.
    EXPECT_EQ(Decode(m.parts[m.parts.size() - 2]), big);

    // A MIME note is left as it is; a note without rich text says so.
    EXPECT_EQ(Convert(note.get()), NOERROR);
    NoteGuard empty;
    ASSERT_EQ(NSFNoteCreate(db_.get(), empty.out()), NOERROR);
    EXPECT_EQ(Convert(empty.get()), ERR_ITEM_NOT_FOUND);
    // A controls handle that did not come from MMCreateConvControls is refused.
    EXPECT_EQ(MMSetMessageFormat(CCHANDLE{12345}, 1), ERR_INVALID_HANDLE);
}

TEST_F(NoteConversion, SwitchSendsConversionThroughTheScratchDatabase) {
    // With the switch on, conversion in the note's own database is declined with
    // ERR_CONVERT_VIA_TEMP_DB.
    ASSERT_EQ(OSSetEnvironmentVariable("ZodoConvertViaTempDB", "1"), NOERROR);
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    AddBody(note.get(), Signature());
    ASSERT_EQ(Convert(note.get()), ERR_CONVERT_VIA_TEMP_DB);
    EXPECT_EQ(BodyTypes(note.get()), std::vector<WORD>{TYPE_COMPOSITE});  // untouched

    // The same body in a note of the scratch database converts.
    ASSERT_EQ(NSFDbCreate("convert.tmp", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard temp;
    ASSERT_EQ(NSFDbOpen("convert.tmp", temp.out()), NOERROR);
    NoteGuard copy;
    ASSERT_EQ(NSFNoteCreate(temp.get(), copy.out()), NOERROR);
    BLOCKID item;
    // NSFItemInfo finds the first Body item, and NSFItemCopy copies it into the scratch note.
    ASSERT_EQ(NSFItemInfo(note.get(), "Body", 4, &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemCopy(copy.get(), item), NOERROR);
    EXPECT_EQ(Convert(copy.get()), NOERROR);
    EXPECT_TRUE(NSFNoteHasMIMEPart(copy.get()));

    // LKZodoTempDB names another scratch database.
    ASSERT_EQ(OSSetEnvironmentVariable("LKZodoTempDB", "mail.nsf"), NOERROR);
    // Now that LKZodoTempDB names the note's own database, the original note converts in place.
    EXPECT_EQ(Convert(note.get()), NOERROR);
    // Cleared here, because TearDown resets only the switch variable.
    OSSetEnvironmentVariable("LKZodoTempDB", "");
}

TEST_F(NoteConversion, DamagedRichTextLeavesTheNoteAlone) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    const BYTE broken[] = {0x81, 0x02, 0x85, 0xFF, 0x40, 0x00};
    ASSERT_EQ(NSFItemAppend(note.get(), 0, "Body", 4, TYPE_COMPOSITE, broken, sizeof broken),
              NOERROR);
    // A body that cannot be read fails with ERR_ODS, and the single composite item stays as it
    // was.
    EXPECT_EQ(Convert(note.get()), ERR_ODS);
    EXPECT_EQ(BodyTypes(note.get()), std::vector<WORD>{TYPE_COMPOSITE});
}

TEST(HtmlToRichText, KeepsTextAndFormatting) {
    // The head, including its title and style, must add no paragraphs. The two <p> elements and
    // the <div> give the three paragraphs checked below.
    const std::string html =
        "<html><head><title>x</title><style>p{color:red}</style></head><body>\n"
        "<p><font face=\"Arial\" color=\"#1A4D8F\" size=\"4\"><b>Kind   regards,</b></font><br>\n"
        "<span style=\"font-family: 'Times New Roman', serif; font-size: 16px; color: rgb(0, "
        "128, 0)\"><i>Ann</i> <u>Lee</u></span></p>\n"
        "<p><a href=\"https://acme.example/?a=1&amp;b=2\">acme <strong>site</strong></a>"
        "<!-- comment --> &copy; &#169; &#xA9; caf&eacute;</p>"
        "<div><s>old</s><span style=\"font-weight: bold; text-decoration: underline\">x</span>"
        "</div></body></html>";
    const Document d = ReadHtml(html);
    ASSERT_EQ(d.paragraphs.size(), 3u);
    const auto& r0 = d.paragraphs[0].runs;
    ASSERT_GE(r0.size(), 4u);
    // Runs of spaces inside the text collapse to one space.
    EXPECT_EQ(r0[0].text, "Kind regards,");
    EXPECT_TRUE(r0[0].bold);
    EXPECT_EQ(r0[0].font, "Arial");
    // Colours come out as lower-case "#rrggbb" whatever their source. rgb(0, 128, 0) becomes
    // "#008000".
    EXPECT_EQ(r0[0].color, "#1a4d8f");
    // The test expects legacy font size 4 to map to 14, and 16px to map to 12.
    EXPECT_EQ(r0[0].size, 14);
    EXPECT_EQ(r0[1].kind, Run::Kind::Break);
    EXPECT_EQ(r0[2].text, "Ann");
    EXPECT_TRUE(r0[2].italic);
    // Only the first family of the CSS list is kept, without its quotes.
    EXPECT_EQ(r0[2].font, "Times New Roman");
    EXPECT_EQ(r0[2].size, 12);
    EXPECT_EQ(r0[2].color, "#008000");
    const auto& r1 = d.paragraphs[1].runs;
    // The &amp; in the href is decoded, and the nested <strong> run keeps the enclosing link.
    EXPECT_EQ(r1[0].link, "https://acme.example/?a=1&b=2");
    EXPECT_EQ(r1[1].text, "site");
    EXPECT_TRUE(r1[1].bold);
    EXPECT_EQ(r1[1].link, "https://acme.example/?a=1&b=2");
    // The comment is dropped. &copy;, &#169; and &#xA9; all become U+00A9, written as C2 A9, and
    // &eacute; becomes C3 A9.
    EXPECT_EQ(r1.back().text, " \xC2\xA9 \xC2\xA9 \xC2\xA9 caf\xC3\xA9");
    EXPECT_TRUE(d.paragraphs[2].runs[0].strike);
    EXPECT_TRUE(d.paragraphs[2].runs[1].bold && d.paragraphs[2].runs[1].underline);

    // HTML -> rich text records -> HTML keeps everything the records carry.
    const std::vector<BYTE> records = BuildRecords(d);
    Document back;
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &back), NOERROR);
    // The HTML written from the parsed document is the reference. Both the document read back from
    // records and a re-read of that HTML must reproduce it exactly.
    const std::string first = WriteHtml(d, {});
    EXPECT_EQ(WriteHtml(back, {}), first);
    // ... and what we write reads back the same.
    EXPECT_EQ(WriteHtml(ReadHtml(first), {}), first);
}

TEST_F(NoteConversion, HtmlSignatureStoredAsRichText) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    const auto png = richtext_test::TinyPng(2, 3);
    // The attachment is named logo.png so that "cid:logo.png" in the HTML can be resolved against
    // it.
    AddAttachment(db_.get(), note.get(), "logo.png", std::string(png.begin(), png.end()));
    std::string html =
        "<p><b>Ann</b> <img src=\"cid:logo.png\"> <img src=\"data:image/png;base64," +
        codec::Base64Encode(png.data(), png.size()) +
        "\" width=9><img src=\"http://elsewhere/x.png\"></p>";
    html += "<p>" + std::string(70000, 'w') + "</p>";  // more than one item
    // The conversion writes the rich text into the Signature item of the note.
    ASSERT_EQ(MIMEConvertHTMLToCD(note.get(), "Signature", html.data(), DWORD(html.size())),
              NOERROR);
    std::vector<BYTE> records;
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    int items = 0;
    STATUS s = NSFItemInfo(note.get(), "Signature", 9, &item, &type, &value, &length);
    // Every item must be composite and at most 65535 bytes. Each item's first two bytes, the type
    // word, are skipped before the records are joined.
    while (s == NOERROR) {
        ++items;
        ASSERT_EQ(type, TYPE_COMPOSITE);
        ASSERT_LE(length, 65535u);
        LockedBlock locked(value);
        const auto* p = static_cast<const BYTE*>(locked.get());
        records.insert(records.end(), p + 2, p + length);
        s = NSFItemInfoNext(note.get(), item, "Signature", 9, &item, &type, &value, &length);
    }
    // The 70000-character paragraph cannot fit in one item, so at least two are expected.
    EXPECT_GE(items, 2);
    Document d;
    ASSERT_EQ(ParseRecords(records.data(), records.size(), &d), NOERROR);
    const auto& runs = d.paragraphs.at(0).runs;
    ASSERT_EQ(runs.size(), 5u);  // Ann, blank, picture, blank, picture; the third is dropped
    EXPECT_TRUE(runs[0].bold);
    EXPECT_EQ(runs[2].kind, Run::Kind::Image);
    // No size was given for the cid picture, so its width of 2 comes from the attached picture
    // itself.
    EXPECT_EQ(runs[2].width, 2);
    EXPECT_EQ(runs[4].kind, Run::Kind::Image);
    EXPECT_EQ(runs[4].width, 9);
    // Only width=9 was given for the data: URI picture, so its height of 3 is taken from the
    // picture.
    EXPECT_EQ(runs[4].height, 3);
    EXPECT_EQ(d.paragraphs.at(1).runs.at(0).text, std::string(70000, 'w'));
}

}  // namespace
