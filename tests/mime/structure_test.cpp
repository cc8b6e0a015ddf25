// The containers Configure adds, part by part, and the header
// classification it relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime_driver_steps.h"
#include "mime/mime_structure.h"
#include "tests/mime/driver_fixture.h"
#include "tests/support/text.h"

namespace zodo::test {
namespace {

// Fixture for the container tests: each test first calls Import, which fills mail_, then
// Configure, which fills parts_ and info_. Boundary and Header then read single parts back,
// indexed from 1 up to GetNumberOfParts().
class Structure : public MimeDriverTest {
  protected:
    // Loads the mail's parts and configures them.
    void Configure(bool related, bool mixed) {
        // CopyEmailDetails has to fill parts_ and info_ from the mail before zodo::Configure can
        // insert containers between those parts. A failing ASSERT here returns only from this
        // helper, so the test goes on and its part-count ASSERT_EQ is what stops it.
        CopyEmailDetails(mail_.get(), info_, parts_);
        ASSERT_FALSE(parts_.HasError());
        // related and mixed choose which containers are added; every test here passes the third
        // flag as false.
        ASSERT_TRUE(zodo::Configure(parts_, info_, related, mixed, false));
        ASSERT_FALSE(parts_.HasError());
    }
    // Returns the delimiter line stored for part i as UTF-8, CRLF included, for example
    // "--alt\r\n".
    std::string Boundary(std::size_t i) {
        icu::UnicodeString text;
        parts_.GetBoundary(i, text);
        return Utf8(text);
    }
    std::string Header(std::size_t i) {
        icu::UnicodeString text;
        parts_.GetHeader(i, text);
        return Utf8(text);
    }
    MimeParts parts_;
    MimeStructureInfo info_;
};

// A two-part alternative written with bare LF line ends; the expectations below show the stored
// lines come back with CRLF.
const char kAlternativeMail[] =
    "From: a@acme.example\nMIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "--alt\nContent-Type: text/plain\n\nHi\n"
    "--alt\nContent-Type: text/html\n\n<p>Hi</p>\n--alt--\n";

// A related container goes around the HTML part alone: its prolog takes
// the part's place and delimiter line, the plain text beside it stays.
TEST_F(Structure, RelatedAroundTheHtmlPartAlone) {
    Import(kAlternativeMail);
    Configure(true, false);
    // Four parts are imported: the alternative header, the plain part, the HTML part and
    // "--alt--". Configure adds two more: the related prolog at 3, which takes the HTML part's
    // "--alt" line, and the related close at 5. That gives 6.
    ASSERT_EQ(parts_.GetNumberOfParts(), 6u);
    const std::string related = Utf8(info_.RelatedBoundary);
    // rfind(prefix, 0) == 0 is a prefix test. Only the prefix is fixed, so the rest of the
    // boundary is printed if it fails.
    EXPECT_EQ(related.rfind("=_zodo_related_", 0), 0u) << related;
    EXPECT_NE(Header(1).find("multipart/alternative"), std::string::npos);
    EXPECT_EQ(Boundary(2), "--alt\r\n");
    // The prolog's header is only the Content-Type with a space after the semicolon, followed by
    // the blank line that ends the header block.
    EXPECT_EQ(Header(3), "Content-Type: multipart/related; boundary=\"" + related + "\"\r\n\r\n");
    EXPECT_EQ(Boundary(3), "--alt\r\n");
    EXPECT_EQ(Boundary(4), "--" + related + "\r\n");
    EXPECT_NE(Header(4).find("text/html"), std::string::npos);
    EXPECT_EQ(Boundary(5), "--" + related + "--\r\n");
    EXPECT_EQ(parts_.GetMimeStruct(5)->Header().dwFlags,
              notes::MIME_PART_HAS_HEADERS | notes::MIME_PART_HAS_BOUNDARY);
    EXPECT_EQ(Boundary(6), "--alt--\r\n");
    EXPECT_TRUE(info_.bHtml);
    EXPECT_TRUE(info_.bPlain);
    EXPECT_EQ(parts_.html_parts, 1u);
}

TEST_F(Structure, MixedAroundASingleHtmlPart) {
    Import("From: a@acme.example\nMIME-Version: 1.0\nContent-Type: text/html\n\n<p>Hi</p>\n");
    Configure(false, true);
    // One imported part plus two added ones: the mixed header at 1, the HTML part under the mixed
    // delimiter at 2, and the mixed close at 3.
    ASSERT_EQ(parts_.GetNumberOfParts(), 3u);
    const std::string mixed = Utf8(info_.MixedBoundary);
    EXPECT_EQ(mixed.rfind("=_zodo_mixed_", 0), 0u) << mixed;
    // Unlike the related prolog, this header has no space after the semicolon.
    EXPECT_EQ(Header(1), "Content-Type: multipart/mixed;boundary=\"" + mixed + "\"\r\n\r\n");
    EXPECT_EQ(Boundary(2), "--" + mixed + "\r\n");
    EXPECT_EQ(Boundary(3), "--" + mixed + "--\r\n");
    EXPECT_TRUE(info_.bMixed);
}

TEST_F(Structure, RelatedAroundTheHtmlNotTheAttachment) {
    Import(
        "From: a@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"mx\"\n\n"
        "--mx\nContent-Type: text/html\n\n<p>Hi</p>\n"
        "--mx\nContent-Type: application/pdf\nContent-Disposition: attachment; "
        "filename=a.pdf\n\nPDF\n--mx--\n");
    Configure(true, false);
    // Parts: 1 mixed header, 2 related prolog on "--mx", 3 HTML under the related delimiter, 4
    // related close, 5 attachment still on "--mx", 6 "--mx--". The attachment stays outside the
    // related container.
    ASSERT_EQ(parts_.GetNumberOfParts(), 6u);
    const std::string related = Utf8(info_.RelatedBoundary);
    EXPECT_EQ(Boundary(2), "--mx\r\n");
    EXPECT_NE(Header(2).find("multipart/related"), std::string::npos);
    EXPECT_EQ(Boundary(3), "--" + related + "\r\n");
    EXPECT_EQ(Boundary(4), "--" + related + "--\r\n");
    EXPECT_EQ(Boundary(5), "--mx\r\n");
    EXPECT_NE(Header(5).find("Content-Disposition: attachment"), std::string::npos);
    EXPECT_TRUE(info_.bAttachment);
}

// Apple Mail: an alternative of plain text and a mixed container holding
// the HTML. The related container goes around the HTML inside the mixed.
TEST_F(Structure, AnHtmlPartDeepInsideGetsItsRelatedWhereItIs) {
    Import(
        "From: a@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain\n\nHi\n"
        "--alt\nContent-Type: multipart/mixed; boundary=\"mx\"\n\n"
        "--mx\nContent-Type: text/html\n\n<p>Hi</p>\n--mx--\n--alt--\n");
    Configure(true, false);
    // Records that the alternative encloses the mixed container and not the reverse.
    EXPECT_TRUE(info_.bAlternativeBeforeMixed);
    // Six imported parts plus the related prolog at 4, which takes over the HTML part's "--mx"
    // line, and its close. The HTML part moves to 5.
    ASSERT_EQ(parts_.GetNumberOfParts(), 8u);
    EXPECT_NE(Header(4).find("multipart/related"), std::string::npos);
    EXPECT_EQ(Boundary(4), "--mx\r\n");
    EXPECT_EQ(Boundary(5), "--" + Utf8(info_.RelatedBoundary) + "\r\n");
}

TEST_F(Structure, BoundaryLineAlreadyThereChangesNothing) {
    Import(kAlternativeMail);
    // Configure is not called here, so part 2 is still the plain part with its original "--alt"
    // line.
    CopyEmailDetails(mail_.get(), info_, parts_);
    const std::vector<notes::BYTE> before = parts_.GetMimeStruct(2)->pMimePart;
    // Giving the delimiter the part already has leaves its bytes exactly as they were.
    ASSERT_TRUE(AddBoundaryToElement(parts_, 2, u"alt"));
    EXPECT_EQ(parts_.GetMimeStruct(2)->pMimePart, before);
    ASSERT_TRUE(AddBoundaryToElement(parts_, 2, u"other"));
    EXPECT_EQ(Boundary(2), "--other\r\n");
    // GetMimeSize leaves out the MIME_PART header that pMimePart starts with. "--other\r\n" is 9
    // bytes against 7 for "--alt\r\n", hence the +2.
    EXPECT_EQ(parts_.GetMimeSize(2), before.size() - sizeof(notes::MIME_PART) + 2);
}

// Matching covers either header order, a trailing semicolon, a value folded onto a tab-indented
// line, and lower-case names. A value that merely starts with "attachment", or a name that only
// ends in content-disposition, does not count. For these text/html headers IsUserText is the exact
// opposite.
TEST(AttachmentDisposition, EveryFormCounts) {
    const struct {
        const char16_t* header;
        bool attachment;
    } cases[] = {
        {u"content-type: text/html\r\ncontent-disposition: attachment\r\n", true},
        {u"content-type: text/html\r\ncontent-disposition: attachment;\r\n", true},
        {u"content-disposition:attachment; filename=\"a.html\"\r\ncontent-type: text/html\r\n",
         true},
        {u"content-type: text/html\r\ncontent-disposition:\r\n\tattachment\r\n", true},
        {u"content-type: text/html\r\ncontent-disposition: inline\r\n", false},
        {u"content-type: text/html\r\ncontent-disposition: attachments-later\r\n", false},
        {u"content-type: text/html\r\nx-content-disposition: attachment\r\n", false},
        {u"content-type: text/html\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.header));
        EXPECT_EQ(HasAttachmentDisposition(c.header), c.attachment);
        EXPECT_EQ(IsUserText(c.header), !c.attachment);
    }
}

}  // namespace
}  // namespace zodo::test
