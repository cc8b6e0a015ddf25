// A user's local signature is the signature the router puts into that
// user's mail: the same configuration, the same template, the same text.
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <sstream>

#include "base/item_values.h"
#include "base/pipeline_observer.h"
#include "entry/observed_message.h"
#include "mime/mime_parts.h"
#include "notes/mime/note_mail.h"
#include "notes/richtext/document.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "tests/localsig/localsig_fixture.h"

namespace zodo::test {
namespace {

// The plain and HTML alternatives let one routed mail check both of Ann's local signatures, the
// plain one and the HTML one.
constexpr char kMailFromAnn[] =
    "From: Ann Lee <ann.lee@acme.example>\r\n"
    "To: buyer@partner.example\r\n"
    "Subject: Offer\r\n"
    "Message-ID: <offer@acme.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Here is our offer.\r\n"
    "--b\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><body><p>Here is our offer.</p></body></html>\r\n"
    "--b--\r\n";

// The user's text of the signed mail, HTML or plain, with "\n" line breaks.
std::string SignedText(notes::NOTEHANDLE note, bool html) {
    // Scans the parts from 1 up to GetNumberOfParts and returns the first user text part of the
    // requested kind whose data can be read. CR LF becomes LF so the text compares with the
    // profile values. It returns an empty string if no such part exists, which then fails the find
    // checks.
    MimeParts parts;
    EXPECT_TRUE(LoadMimeParts(note, parts));
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        icu::UnicodeString text;
        if (IsUserTextPart(parts, i, html) && parts.GetData(i, text)) {
            text.findAndReplace(u"\r\n", u"\n");
            std::string out;
            return text.toUTF8String(out);
        }
    }
    return {};
}

TEST_F(LocalSigTest, TheLocalSignatureIsTheOneTheRouterAddsToTheUsersMail) {
    // The checkgroup run writes Ann's profile documents. The HTML and plain signatures are then
    // read from two different profiles.
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    const std::string local_html = Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature");
    const std::string local_plain = Profile("mail/alee.nsf", "CalendarProfile", "Signature_1");
    ASSERT_FALSE(local_html.empty());
    ASSERT_FALSE(local_plain.empty());

    // The mail is imported into a fresh scratch database and passed through ObserveMessage with an
    // observer that does nothing. A Processed outcome is required before its text is inspected.
    ASSERT_EQ(notes::NSFDbCreate("scratch.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("scratch.nsf", db.out()), notes::NOERROR);
    notes::NoteGuard mail;
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), mail.out()), notes::NOERROR);
    ASSERT_EQ(notes::mime::ImportMessage(db.get(), mail.get(), kMailFromAnn), notes::NOERROR);
    PipelineObserver nobody;
    MessageOutcome outcome = OutcomeUnknown;
    ASSERT_EQ(ObserveMessage(mail.get(), nobody, &outcome), notes::NOERROR);
    ASSERT_EQ(outcome, OutcomeProcessed);

    const std::string html = SignedText(mail.get(), true);
    const std::string plain = SignedText(mail.get(), false);
    // The check is for containment, not equality, because the mail's own text surrounds the
    // signature.
    EXPECT_NE(html.find(local_html), std::string::npos) << html << "\n---\n" << local_html;
    EXPECT_NE(plain.find(local_plain), std::string::npos) << plain << "\n---\n" << local_plain;
    EXPECT_EQ(html.find("forest"), std::string::npos);
}

// A rich-text mail Ann writes in a Notes client, with a font of her own
// (so that the router moves the signature's faces past hers).
constexpr char kRichTextMailFromAnn[] = R"json({"items": [
  {"name": "Form", "type": "text", "value": "Memo"},
  {"name": "From", "type": "text", "value": "CN=Ann Lee/OU=Sales/O=Acme"},
  {"name": "Principal", "type": "text", "value": "CN=Ann Lee/OU=Sales/O=Acme"},
  {"name": "INetFrom", "type": "text", "value": "ann.lee@acme.example"},
  {"name": "SendTo", "type": "textlist", "value": ["buyer@partner.example"]},
  {"name": "Recipients", "type": "textlist", "value": ["buyer@partner.example"]},
  {"name": "Subject", "type": "text", "value": "Offer"},
  {"name": "Body", "type": "richtext", "value": [
    {"paragraph": [{"text": "Hello,"}]},
    {"paragraph": [{"text": "here is our offer.", "font": "Verdana"}]}]}]})json";

// The records of every item `name` of `note`, one stream (each record
// padded to an even length, as one item would hold them).
std::vector<notes::BYTE> RecordsOf(notes::NOTEHANDLE note, const char* name) {
    // Joins the records of every item with this name into one stream. Each odd-length record is
    // followed by a zero byte, so a 7-byte record takes 8 bytes and the stream can be walked like
    // a single item.
    std::vector<notes::BYTE> stream;
    const bool read = ForEachItemValue(
        note, name, [&](notes::WORD type, const notes::BYTE* data, notes::DWORD length) {
            EXPECT_EQ(type, notes::TYPE_COMPOSITE) << name;
            notes::CDRecordWalker walker(data, length);
            notes::CDRecord rec;
            while (walker.Next(rec)) {
                stream.insert(stream.end(), rec.record, rec.record + rec.length);
                if (rec.length % 2 != 0) {
                    stream.push_back(0);
                }
            }
            // A walk that ends on a bad record shows up here as a failure for that item.
            EXPECT_EQ(walker.status(), notes::NOERROR) << name;
            return true;
        });
    EXPECT_TRUE(read) << name;
    return stream;
}

// The paragraphs of `records` as the reader sees them: every run with its
// text, font by name, size, style, colour, link and, for a record the
// model does not describe, its bytes.
std::string Rendering(const std::vector<notes::BYTE>& records) {
    // Prints each run as one line, with its kind as a number and any bytes the model keeps, so the
    // tests can search for substrings such as "'Ann Lee' font=Georgia".
    notes::richtext::Document document;
    EXPECT_EQ(notes::richtext::ParseRecords(records.data(), records.size(), &document),
              notes::NOERROR);
    std::ostringstream out;
    for (const notes::richtext::Paragraph& paragraph : document.paragraphs) {
        out << "paragraph\n";
        for (const notes::richtext::Run& run : paragraph.runs) {
            out << "  " << static_cast<int>(run.kind) << " '" << run.text << "' font=" << run.font
                << " size=" << run.size << (run.bold ? " bold" : "")
                << (run.italic ? " italic" : "") << (run.underline ? " underline" : "")
                << " color=" << run.color << " link=" << run.link << " image=" << run.data.size()
                << " raw=";
            for (notes::BYTE b : run.record) {
                out << static_cast<int>(b) << ',';
            }
            out << "\n";
        }
    }
    return out.str();
}

// The face names of the font tables in `streams`, by face number.
std::map<int, std::string> FaceNames(const std::vector<const std::vector<notes::BYTE>*>& streams) {
    // Maps face numbers to names from every font table in the given streams. Because a later
    // stream overwrites an earlier one with the same number, the mail's $Fonts wins over a table
    // inside Body.
    std::map<int, std::string> names;
    for (const auto* stream : streams) {
        notes::CDRecordWalker walker(stream->data(), static_cast<notes::DWORD>(stream->size()));
        notes::CDRecord rec;
        while (walker.Next(rec)) {
            const notes::BYTE* p = rec.record;
            const notes::BYTE* end = rec.record + rec.length;
            notes::CDFONTTABLE table;
            if (rec.signature != notes::SIG_CD_FONTTABLE ||
                notes::ODSRead(p, end, table) != notes::NOERROR) {
                continue;
            }
            notes::CFONTFACE face;
            // The loop stops at table.Fonts entries or at the first read that fails. strnlen
            // bounds the name at MAXFACESIZE in case it has no terminator.
            for (int i = 0; i < table.Fonts && notes::ODSRead(p, end, face) == notes::NOERROR;
                 ++i) {
                names[face.Face] = std::string(face.Name, strnlen(face.Name, notes::MAXFACESIZE));
            }
        }
    }
    return names;
}

// Each record of `records` as text, font tables left out (they only name
// faces): a text run with its face by name, since the router moves the
// signature's faces past the mail's own; any other record byte for byte.
std::vector<std::string> RecordTexts(const std::vector<notes::BYTE>& records,
                                     const std::vector<notes::BYTE>& fonts = {}) {
    // Face numbers in the records are resolved against the records' own tables and against the
    // separate font item, such as the mail's $Fonts.
    const std::map<int, std::string> names = FaceNames({&records, &fonts});
    std::vector<std::string> texts;
    notes::CDRecordWalker walker(records.data(), static_cast<notes::DWORD>(records.size()));
    notes::CDRecord rec;
    while (walker.Next(rec)) {
        // Font tables are left out because their only effect, the face names, is already written
        // into each text line.
        if (rec.signature == notes::SIG_CD_FONTTABLE) {
            continue;
        }
        std::ostringstream out;
        std::size_t from = 0;
        // A text record's header is replaced by the face name, attributes, colour and size, and
        // only the bytes after that header are printed raw. A face the router renumbered therefore
        // still compares equal as long as the name is the same.
        if (rec.signature == notes::SIG_CD_TEXT) {
            const notes::BYTE* p = rec.record;
            notes::CDTEXT text;
            EXPECT_EQ(notes::ODSRead(p, rec.record + rec.length, text), notes::NOERROR);
            const auto name = names.find(text.FontID.Face);
            out << "text face="
                << (name != names.end() ? name->second : std::to_string(text.FontID.Face))
                << " attrib=" << int(text.FontID.Attrib) << " color=" << int(text.FontID.Color)
                << " size=" << int(text.FontID.PointSize) << ": ";
            // Raw output starts after the CDTEXT header, at its on-disk length.
            from = notes::ODSLengthOf<notes::CDTEXT>();
        }
        for (std::size_t i = from; i < rec.length; ++i) {
            out << int(rec.record[i]) << ',';
        }
        texts.push_back(out.str());
    }
    EXPECT_EQ(walker.status(), notes::NOERROR);
    return texts;
}

class RichTextAgreement : public LocalSigTest {
  protected:
    // The records of Ann's Signature_Rich; `*items` (may be null) how many
    // items hold them.
    static std::vector<notes::BYTE> SignatureRich(int* items = nullptr) {
        notes::DatabaseGuard db;
        EXPECT_EQ(notes::NSFDbOpen("mail/alee.nsf", db.out()), notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFProfileOpen(db.get(), "CalendarProfile", 0, nullptr, 0, note.out()),
                  notes::NOERROR);
        // NSFItemInfo finds the first Signature_Rich item and NSFItemInfoNext the ones after it.
        // The first status that is not NOERROR ends the count.
        if (items != nullptr) {
            *items = 0;
            notes::BLOCKID item;
            notes::STATUS s = notes::NSFItemInfo(note.get(), "Signature_Rich", 0, &item, nullptr,
                                                 nullptr, nullptr);
            while (s == notes::NOERROR) {
                ++*items;
                s = notes::NSFItemInfoNext(note.get(), item, "Signature_Rich", 0, &item, nullptr,
                                           nullptr, nullptr);
            }
        }
        return RecordsOf(note.get(), "Signature_Rich");
    }
};

// `paragraphs` paragraphs of 2,000 characters (JSON).
std::string LongRichText(int paragraphs) {
    // Each paragraph is the (!SenderCN!) placeholder, 2,000 'x' characters and the Georgia font.
    // Twenty paragraphs come to about 40,000 characters.
    std::string json = "[";
    for (int i = 0; i < paragraphs; ++i) {
        json += std::string(i > 0 ? "," : "") +
                R"json({"paragraph": [{"text": "(!SenderCN!) )json" + std::string(2000, 'x') +
                R"json(", "font": "Georgia"}]})json";
    }
    return json + "]";
}

struct PlacementCase {
    const char* name;
    std::string rich;  // JSON paragraphs
    std::string more;  // configuration items
};

// Lets gtest print a parameter by its case name.
std::ostream& operator<<(std::ostream& out, const PlacementCase& c) {
    return out << c.name;
}

class RichTextPlacement : public RichTextAgreement,
                          public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(RichTextPlacement, SignatureRichIsTheRichTextSignatureTheRouterAddsToTheUsersMail) {
    SetSalesSignature(kSalesHtml, GetParam().rich, GetParam().more);
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    int items = 0;
    const std::vector<notes::BYTE> local = SignatureRich(&items);
    ASSERT_FALSE(local.empty());
    // The records must take more than one item exactly when the padded stream exceeds 65535 bytes,
    // the most one item holds.
    EXPECT_EQ(items > 1, local.size() > 65535) << "each item within what one item holds";
    const auto [run_log, in_error] = UserLog("CN=Ann Lee/OU=Sales/O=Acme");
    EXPECT_NE(run_log.find("Rich Text Signature made from the rich-text signature of the "
                           "configuration"),
              std::string::npos)
        << run_log;

    ASSERT_EQ(notes::NSFDbCreate("scratch.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("scratch.nsf", db.out()), notes::NOERROR);
    notes::NoteGuard mail;
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), mail.out()), notes::NOERROR);
    std::string error;
    ASSERT_TRUE(notes::store::json::ImportNoteItems(
        db.get(), mail.get(), nlohmann::ordered_json::parse(kRichTextMailFromAnn), scratch_.path(),
        &error))
        << error;
    // The mail's records are captured before routing, to be placed around the profile's signature
    // records in the expected list.
    const std::vector<std::string> before = RecordTexts(RecordsOf(mail.get(), "Body"));
    PipelineObserver nobody;
    MessageOutcome outcome = OutcomeUnknown;
    ASSERT_EQ(ObserveMessage(mail.get(), nobody, &outcome), notes::NOERROR);
    ASSERT_EQ(outcome, OutcomeProcessed);

    // The mail's records and the signature's, at the top or at the end:
    // record for record the ones in Ann's profile.
    const std::vector<std::string> routed =
        RecordTexts(RecordsOf(mail.get(), "Body"), RecordsOf(mail.get(), "$Fonts"));
    std::vector<std::string> expected = RecordTexts(local);
    // With InsertAsHeader the signature comes first and the mail follows. In every other case, at
    // the end or as a footer, the mail's records come first.
    if (GetParam().more.find("InsertAsHeader") != std::string::npos) {
        expected.insert(expected.end(), before.begin(), before.end());
    } else {
        expected.insert(expected.begin(), before.begin(), before.end());
    }
    EXPECT_EQ(routed, expected);

    const std::string profile = Rendering(local);
    EXPECT_NE(profile.find("'Ann Lee"), std::string::npos) << profile;
    EXPECT_NE(profile.find("font=Georgia"), std::string::npos) << profile;
    EXPECT_EQ(profile.find("forest"), std::string::npos) << profile;
}

// kHeader and kFooter start with a comma, so each one extends the configuration's item list by one
// more item.
const char* kHeader = R"json(, {"name": "InsertAsHeader", "type": "text", "value": "Y"})json";
const char* kFooter = R"json(, {"name": "InsertAsFooter", "type": "text", "value": "Y"})json";

// The test name of each instance is taken from its PlacementCase name.
INSTANTIATE_TEST_SUITE_P(
    Signatures, RichTextPlacement,
    ::testing::Values(PlacementCase{"AtTheEnd", kSalesRichText, ""},
                      PlacementCase{"AtTheTop", kSalesRichText, kHeader},
                      PlacementCase{"AsFooter", kSalesRichText, kFooter},
                      // Two items of 40 KB: more than one item holds.
                      PlacementCase{
                          "LongerThanAnItem", LongRichText(20),
                          R"json(, {"name": "ErizaVavMime", "type": "richtext", "value": )json" +
                              LongRichText(20) + "}"}),
    [](const ::testing::TestParamInfo<PlacementCase>& p) { return std::string(p.param.name); });

TEST_F(RichTextAgreement, TheSignatureKeepsItsFontsRunsAndLinks) {
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    const std::string profile = Rendering(SignatureRich());
    // The profile's rich signature keeps its bold 10-point Georgia run, its colour, and a link
    // whose placeholder has been filled in with Ann's name.
    EXPECT_NE(profile.find("'Regards,' font=Georgia size=10 bold color=#1a4d8f"), std::string::npos)
        << profile;
    EXPECT_NE(profile.find("'Ann Lee' font=Georgia"), std::string::npos) << profile;
    EXPECT_NE(profile.find("link=https://www.acme.example/sales?who=Ann Lee"), std::string::npos)
        << profile;
}

TEST_F(RichTextAgreement, ASecondRunAndAForcedOneLeaveSignatureRichAsItWas) {
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    const std::vector<notes::BYTE> first = SignatureRich();
    ASSERT_FALSE(first.empty());

    // A second checkgroup run with nothing changed must leave the records as they are and log
    // unchanged.
    Run("checkgroup Sales");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "unchanged") << console_;
    EXPECT_EQ(SignatureRich(), first);

    // genu rewrites Ann even though nothing changed, and the same signature must give identical
    // bytes.
    Run("genu Ann Lee");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    EXPECT_EQ(SignatureRich(), first) << "the same signature gives the same records";
}

TEST_F(RichTextAgreement, AChangedRichTextSignatureAloneRewritesItsUsers) {
    Run("checkgroup Sales");
    Run("checkgroup Support");
    // Only the rich-text signature changes here. The HTML signature checked below stays as it was.
    SetSalesSignature(kSalesHtml, R"json([{"paragraph": [{"text": "Cheers, (!SenderCN!)"}]}])json");
    Run("checkallgroups");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    EXPECT_EQ(log_.outcomes["Zoë Müller"], "written");
    // Bob Ngata's outcome must stay unchanged while both Ann Lee and Zoë Müller are rewritten.
    EXPECT_EQ(log_.outcomes["Bob Ngata"], "unchanged");
    EXPECT_NE(Rendering(SignatureRich()).find("'Cheers, Ann Lee'"), std::string::npos);
    EXPECT_EQ(Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature"),
              "<p>Regards,<br><b>Ann Lee</b><br>Acme Sales</p>");

    // Once the new rich text is written, running again changes nothing.
    Run("checkallgroups");
    EXPECT_EQ(log_.outcomes["Ann Lee"], "unchanged");
}

TEST_F(RichTextAgreement, WithoutARichTextSignatureTheHtmlOneIsConvertedAndTheLogSaysSo) {
    // With an empty rich-text signature, Signature_Rich is built from the HTML signature. The user
    // log must say so and report no error.
    SetSalesSignature(kSalesHtml, "");
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    const std::string profile = Rendering(SignatureRich());
    EXPECT_NE(profile.find("'Ann Lee'"), std::string::npos) << profile;
    EXPECT_NE(profile.find("Acme Sales"), std::string::npos) << profile;
    const auto [run_log, in_error] = UserLog("CN=Ann Lee/OU=Sales/O=Acme");
    EXPECT_NE(run_log.find("Rich Text Signature made from the HTML signature"), std::string::npos)
        << run_log;
    EXPECT_EQ(in_error, "N");
}

}  // namespace
}  // namespace zodo::test
