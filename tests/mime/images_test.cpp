// Pictures of "!image" tags as inline parts of the related container: the
// container added where the mail has none, every picture at its own
// placeholder, one picture travelling once, and the delivered message valid
// MIME whose picture parts decode to the attachment's exact bytes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "notes/store/json_database.h"
#include "platform/nsf_item.h"
#include "tests/mime/driver_fixture.h"
#include "tests/support/pictures.h"

namespace zodo::test {
namespace {

// Headers shared by every mail in this file; each body constant appends its own Content-Type line
// and the blank line that ends the header block.
const char kImageMailHeaders[] =
    "From: Ann Lee <ann@acme.example>\n"
    "To: bob@partner.example\n"
    "Subject: Prices\n"
    "Message-ID: <7@acme.example>\n"
    "MIME-Version: 1.0\n";

// The body contains the text "<<image1>>" itself, so TheUsersOwnTextIsNotTakenForAPlaceholder can
// check that text the user wrote is never replaced by a picture.
const std::string kPlain = std::string(kImageMailHeaders) +
                           "Content-Type: text/plain; charset=us-ascii\n\nHello <<image1>>\n";
const std::string kHtml =
    std::string(kImageMailHeaders) + "Content-Type: text/html; charset=us-ascii\n\n<p>Hello</p>\n";
// A plain and HTML pair with no related container; the tests expect one to be wrapped around the
// HTML leaf only, leaving the plain leaf where it is.
const std::string kAlternative = std::string(kImageMailHeaders) +
                                 "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
                                 "--alt\nContent-Type: text/plain\n\nHello\n"
                                 "--alt\nContent-Type: text/html\n\n<p>Hello</p>\n--alt--\n";
// Alternative inside mixed, next to a PDF attachment: the related container must go inside the
// alternative, around the HTML leaf, and never around the attachment.
const std::string kMixed =
    std::string(kImageMailHeaders) +
    "Content-Type: multipart/mixed; boundary=\"mx\"\n\n"
    "--mx\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "--alt\nContent-Type: text/plain\n\nHello\n"
    "--alt\nContent-Type: text/html\n\n<p>Hello</p>\n--alt--\n"
    "--mx\nContent-Type: application/pdf; name=a.pdf\n"
    "Content-Disposition: attachment; filename=a.pdf\nContent-Transfer-Encoding: base64\n\n"
    "JVBERi0xLjQK\n--mx--\n";

// The sizes reappear in the expected img attributes: the GIF gives "width=10 height=20", the JPEG
// 30 by 40 and the PNG 70 by 80.
const std::string kGif = GifPicture(10, 20);
const std::string kJpeg = JpegPicture(30, 40);
const std::string kBmp = BmpPicture(50, 60);
const std::string kPng = PngPicture(70, 80);
// Used only by ALargePictureTravelsAsAnAttachmentObject, which expects this picture to be kept on
// the mail as a $FILE item as well as delivered.
const std::string kLarge = PngPicture(300, 200, 70000);

// Builds an "!image" tag that looks the picture up by key in the ByName view of pictures.nsf, e.g.
// Tag("png") gives "(!image db=pictures.nsf view=ByName key=png file=logo.png !)".
std::string Tag(const std::string& key, const std::string& more = "") {
    // The file names must match the attachments imported in SetUp: "jpeg" maps to "logo.jpg",
    // "large" to "logo.large.png", and any other key to "logo." plus the key.
    const std::string file = key == "jpeg"    ? "logo.jpg"
                             : key == "large" ? "logo.large.png"
                                              : "logo." + key;
    // When `more` is empty the tag still has a space before "!)"; extra attributes such as
    // attributes="width=5" go into that gap.
    return "(!image db=pictures.nsf view=ByName key=" + key + " file=" + file + " " + more + "!)";
}

class Images : public MimeDriverTest {
  protected:
    void SetUp() override {
        MimeDriverTest::SetUp();
        // Each test starts with a fresh pictures.nsf in the scratch directory, holding one Picture
        // document per image and carrying that image as a $FILE attachment.
        nlohmann::json documents = nlohmann::json::array();
        const std::map<std::string, std::string> pictures = {
            {"gif", kGif}, {"jpg", kJpeg}, {"bmp", kBmp}, {"png", kPng}};
        for (const auto& [key, bytes] : pictures) {
            // The "jpg" entry is filed under the Name "jpeg", so that Tag("jpeg") finds it, while
            // its file keeps the name "logo.jpg" that Tag gives it.
            documents.push_back(Document(key == "jpg" ? "jpeg" : key, "logo." + key, bytes));
        }
        documents.push_back(Document("large", "logo.large.png", kLarge));
        // The view selects the Picture form and sorts on Name, so a tag's key= value is matched
        // against the Name item written by Document.
        const nlohmann::json db = {{"database", "pictures.nsf"},
                                   {"views",
                                    {{{"name", "ByName"},
                                      {"selection", {{"forms", {"Picture"}}}},
                                      {"columns", {{{"item", "Name"}, {"sort", "ascending"}}}}}}},
                                   {"documents", documents}};
        notes::store::json::ImportSummary summary;
        std::string error;
        // An import failure stops the test here, before any signing depends on a database that is
        // not there.
        ASSERT_TRUE(
            notes::store::json::ImportDatabase(db.dump(), scratch_.path(), &summary, &error))
            << error;
    }

    static nlohmann::json Document(const std::string& key, const std::string& file,
                                   const std::string& bytes) {
        return {{"items",
                 {{{"name", "Form"}, {"type", "text"}, {"value", "Picture"}},
                  {{"name", "Name"}, {"type", "text"}, {"value", key}},
                  {{"name", "$FILE"},
                   {"type", "attachment"},
                   {"filename", file},
                   {"base64", codec::Base64Encode(bytes)}}}}};
    }

    // Signs the imported mail with `html` as the HTML signature (a text
    // item) and a plain signature with the same tags.
    nlohmann::json Sign(const std::string& html, DriverOptions options = {}) {
        // The plain signature is the HTML text with "--" in front, so it carries the same tags;
        // TheRelatedContainerIsAddedWhereTheMailHasNone checks that they leave no trace in the
        // plain part.
        SetTextItem("ErizaVavHTMLFile", icu::UnicodeString::fromUTF8(html));
        SetTextItem("ErizaVavPlainTextFile", icu::UnicodeString::fromUTF8("--" + html));
        options.document.use_html_file = true;
        options.document.use_plain_text_file = true;
        // The result of Run is not checked; only an error outcome fails here, and Check then
        // validates whatever was exported.
        Run(options);
        EXPECT_NE(outcome_.result, MimeResult::kError);
        return Check();
    }

    // The picture leaves: content id -> decoded bytes.
    static std::map<std::string, std::string> Pictures(const nlohmann::json& checked) {
        std::map<std::string, std::string> out;
        // Check returns null for an invalid message, so an empty map comes back and the size
        // assertions fail instead of the loop indexing into null.
        if (!checked.is_object()) {
            return out;
        }
        // Only leaves that carry "base64" count as pictures. They are keyed by content id, angle
        // brackets included, so two leaves with the same id would collapse into one entry.
        for (const auto& leaf : checked["leaves"]) {
            if (leaf.contains("base64")) {
                std::string bytes;
                EXPECT_TRUE(codec::Base64Decode(leaf["base64"].get<std::string>(), bytes));
                out[leaf["cid"].get<std::string>()] = bytes;
            }
        }
        return out;
    }
};

// "<img src=cid:ID ...>" elements of the HTML, in order: the ids.
std::vector<std::string> ImageIds(const std::string& html) {
    std::vector<std::string> ids;
    for (std::size_t at = html.find("<img src=cid:"); at != std::string::npos;
         at = html.find("<img src=cid:", at + 1)) {
        const std::size_t start = at + 13;
        ids.push_back(html.substr(start, html.find_first_of(" >", start) - start));
    }
    return ids;
}

TEST_F(Images, TheRelatedContainerIsAddedWhereTheMailHasNone) {
    struct Case {
        const char* name;
        const std::string* mail;
        bool convert;
        const char* shape;
    };
    // Each case gives the mail, whether plain text is converted to HTML first, and the exact shape
    // expected from Check once a single PNG is signed in.
    const Case cases[] = {
        {"plain, made HTML", &kPlain, true, R"({"multipart/related":["text/html","image/png"]})"},
        {"html", &kHtml, false, R"({"multipart/related":["text/html","image/png"]})"},
        {"alternative: around its HTML part", &kAlternative, false,
         R"({"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/png"]}]})"},
        {"mixed: around the HTML part, not the attachment", &kMixed, false,
         R"({"multipart/mixed":[{"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/png"]}]},"application/pdf"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(*c.mail);
        DriverOptions options;
        options.convert_plain_to_html = c.convert;
        // A single PNG tag, so exactly one picture leaf is expected, sized 70 by 80 from kPng.
        const nlohmann::json checked = Sign("<p>Ann " + Tag("png") + "</p>", options);
        EXPECT_EQ(checked["shape"].dump(), c.shape);
        const auto pictures = Pictures(checked);
        ASSERT_EQ(pictures.size(), 1u);
        const std::string cid = pictures.begin()->first;
        EXPECT_EQ(pictures.begin()->second, kPng);
        const std::string html = Text(checked, "text/html");
        // Map keys keep the angle brackets; substr(1, size - 2) strips them ("<x>" becomes "x") to
        // match the bare id that follows cid: in the HTML.
        EXPECT_NE(html.find("<p>Ann <img src=cid:" + cid.substr(1, cid.size() - 2) +
                            " width=70 height=80></p>"),
                  std::string::npos)
            << html;
        // The plain signature cannot carry a picture: its tag vanishes.
        const std::string plain = Text(checked, "text/plain");
        // The check fails if "image" appears anywhere in the plain part, so neither the tag nor a
        // reference to the picture may survive there.
        EXPECT_EQ(plain.find("image"), std::string::npos) << plain;
    }
}

TEST_F(Images, EveryTypeAtItsOwnPlaceholderWithItsBytes) {
    Import(kAlternative);
    // The BMP tag supplies its own width and the PNG tag an alt text, so both ways of sizing are
    // exercised in one signature.
    const nlohmann::json checked =
        Sign("<p>" + Tag("gif") + "|" + Tag("jpeg") + "|" + Tag("bmp", "attributes=\"width=5\"") +
             "|" + Tag("png", "attributes=\"alt=Acme\"") + "</p>");
    const auto pictures = Pictures(checked);
    ASSERT_EQ(pictures.size(), 4u);
    const std::string html = Text(checked, "text/html");
    const std::vector<std::string> ids = ImageIds(html);
    // ImageIds returns the ids in document order, so ids[i] belongs to the i-th tag: GIF, JPEG,
    // BMP, PNG.
    ASSERT_EQ(ids.size(), 4u) << html;
    const std::string expected[] = {kGif, kJpeg, kBmp, kPng};
    // Each id must end with its type's subtype; the JPEG id ends in ".jpeg" even though its file
    // is "logo.jpg".
    const char* subtype[] = {".gif", ".jpeg", ".bmp", ".png"};
    for (std::size_t i = 0; i < 4; ++i) {
        // The HTML refers to bare ids, while the map keys carry angle brackets, so they are added
        // back before the lookup.
        ASSERT_EQ(pictures.count("<" + ids[i] + ">"), 1u) << ids[i];
        EXPECT_EQ(pictures.at("<" + ids[i] + ">"), expected[i]) << ids[i];
        EXPECT_EQ(ids[i].substr(ids[i].size() - std::string(subtype[i]).size()), subtype[i]);
    }
    for (const auto& leaf : checked["leaves"]) {
        if (leaf.contains("base64")) {
            // Every picture leaf must declare base64 as its transfer encoding.
            EXPECT_EQ(leaf["cte"], "base64");
        }
    }
    // Sizes from the picture unless the attributes give one.
    EXPECT_NE(html.find("width=10 height=20>"), std::string::npos) << html;
    EXPECT_NE(html.find("width=30 height=40>"), std::string::npos) << html;
    // The BMP's given width stands alone: " width=5>" means no computed width or height follows
    // it.
    EXPECT_NE(html.find(" width=5>"), std::string::npos) << html;
    // Given attributes come first and the picture's own size is appended after them.
    EXPECT_NE(html.find(" alt=Acme width=70 height=80>"), std::string::npos) << html;
}

TEST_F(Images, OnePictureTravelsOnce) {
    Import(kAlternative);
    nlohmann::json checked =
        Sign("<p>" + Tag("png") + " and " + Tag("png") + " " + Tag("gif") + "</p>");
    auto pictures = Pictures(checked);
    // Two parts: one PNG, shared by its two references, and one GIF.
    EXPECT_EQ(pictures.size(), 2u);
    std::vector<std::string> ids = ImageIds(Text(checked, "text/html"));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);

    // A sub-signature of the same message with the same logo refers to the
    // part already there; its own new picture gets an id of its position.
    DriverOptions sub;
    // Position 2 marks a sub-signature; Sign runs again on the mail already signed above, with no
    // Import in between.
    sub.position = 2;
    checked = Sign("<p>Sub " + Tag("png") + Tag("jpeg") + "</p>", sub);
    pictures = Pictures(checked);
    // Three parts: the PNG and GIF from the first run plus the new JPEG; the PNG is not added a
    // second time.
    EXPECT_EQ(pictures.size(), 3u);
    ids = ImageIds(Text(checked, "text/html"));
    // Five references: the three from the first signature plus the sub-signature's PNG and JPEG.
    ASSERT_EQ(ids.size(), 5u);
    std::map<std::string, int> uses;
    for (const std::string& id : ids) {
        ++uses[id];
    }
    ASSERT_EQ(uses.size(), 3u);
    for (const auto& [id, count] : uses) {
        if (id.find(".png") != std::string::npos) {
            // Three uses: the two from the first signature and the one from the sub-signature.
            EXPECT_EQ(count, 3);  // the sub-signature's logo is the first one's
        } else if (id.find(".jpeg") != std::string::npos) {
            // The sub-signature's first new picture gets an id containing "image1_2@".
            EXPECT_NE(id.find("image1_2@"), std::string::npos) << id;
        }
    }
}

TEST_F(Images, TheUsersOwnTextIsNotTakenForAPlaceholder) {
    Import(kPlain);  // the mail says "<<image1>>" itself
    DriverOptions options;
    options.convert_plain_to_html = true;
    const nlohmann::json checked = Sign("<p>" + Tag("gif") + "</p>", options);
    const std::string html = Text(checked, "text/html");
    // The mail's own "<<image1>>" is HTML-escaped as ordinary text during conversion, and only the
    // signature's single tag becomes an img.
    EXPECT_NE(html.find("Hello &lt;&lt;image1&gt;&gt;"), std::string::npos) << html;
    EXPECT_EQ(ImageIds(html).size(), 1u);
}

TEST_F(Images, AMissingPictureLeavesTheRestOfTheSignature) {
    Import(kHtml);
    // The key "nothing" matches no document, and the second tag's key exists but names
    // "other.png", which is not attached to it, so neither tag yields a picture.
    const nlohmann::json checked =
        Sign("<p>Ann " + Tag("nothing") +
             "(!image db=pictures.nsf view=ByName key=png file=other.png !)</p>");
    // No picture made it: the mail keeps its shape.
    EXPECT_EQ(checked["shape"].dump(), R"("text/html")");
    // Both tags drop out and their surrounding text stays, including the space after "Ann".
    EXPECT_NE(Text(checked, "text/html").find("<p>Ann </p>"), std::string::npos);
}

TEST_F(Images, AppleMailTakesThePictureBesideItsHtml) {
    // Apple Mail: an alternative enclosing the mixed container; the picture
    // goes beside the HTML part, inside the mixed container.
    Import(std::string(kImageMailHeaders) +
           "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
           "--alt\nContent-Type: text/plain\n\nHello\n"
           "--alt\nContent-Type: multipart/mixed; boundary=\"mx\"\n\n"
           "--mx\nContent-Type: text/html\n\n<p>Hello</p>\n"
           "--mx\nContent-Type: application/pdf; name=a.pdf\n"
           "Content-Disposition: attachment; filename=a.pdf\n\nPDF\n--mx--\n--alt--\n");
    const nlohmann::json checked = Sign("<p>Ann " + Tag("gif") + "</p>");
    // The related container wraps only the HTML leaf inside the mixed container and leaves the PDF
    // attachment beside it.
    EXPECT_EQ(
        checked["shape"].dump(),
        R"({"multipart/alternative":["text/plain",{"multipart/mixed":[{"multipart/related":["text/html","image/gif"]},"application/pdf"]}]})");
    EXPECT_EQ(Pictures(checked).size(), 1u);
}

TEST_F(Images, NoHtmlPartLeavesNoPlaceholders) {
    Import(kPlain);
    // With no HTML part and no conversion there is nowhere to show a picture, so none is attached
    // and the shape stays a single plain leaf.
    const nlohmann::json checked = Sign("<p>Ann " + Tag("gif") + "</p>");
    EXPECT_TRUE(Pictures(checked).empty());
    EXPECT_EQ(checked["shape"].dump(), R"("text/plain")");
}

TEST_F(Images, ASignatureNotMergedBringsNoPicture) {
    Import(kAlternative);  // a new mail; the signature is for replies only
    DriverOptions options;
    // insert_mode 2 applies the signature to replies only, and this mail is new, so neither text
    // nor picture is added.
    options.document.insert_mode = 2;
    const nlohmann::json checked = Sign("<p>Ann " + Tag("gif") + "</p>", options);
    EXPECT_TRUE(Pictures(checked).empty());
    EXPECT_EQ(Text(checked, "text/html").find("<img"), std::string::npos);
}

TEST_F(Images, ALargePictureTravelsAsAnAttachmentObject) {
    Import(kHtml);
    const nlohmann::json checked = Sign("<p>" + Tag("large") + "</p>");
    const auto pictures = Pictures(checked);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures.begin()->second, kLarge);
    // Beyond the delivered leaf, this picture is also kept on the mail note as a $FILE item.
    EXPECT_TRUE(notes::NSFItemIsPresent(mail_.get(), "$FILE", 0));
}

TEST_F(Images, ContentIdFromTheDummyUnid) {
    Import(kHtml);
    ASSERT_EQ(notes::NSFItemSetText(mail_.get(), "LKDummyUNID", "ABC", notes::MAXWORD),
              notes::NOERROR);
    const nlohmann::json checked = Sign("<p>" + Tag("gif") + "</p>");
    EXPECT_NE(Text(checked, "text/html").find("<img src=cid:image1@ABC.gif "), std::string::npos);
}

}  // namespace
}  // namespace zodo::test
