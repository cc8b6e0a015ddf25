// Mail as the world sends it (scripts, mailing lists, old clients, other
// mail software's test messages): each message is signed correctly or left
// exactly as it came, with a result that says which. The whole-message
// check over a corpus of such mail is tests/scripts/corpus_signing_check.py;
// these are its shapes one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mime/mime_driver.h"
#include "tests/mime/driver_fixture.h"

namespace zodo::test {
namespace {

const char kHeaders[] =
    "From: Ann Lee <ann@acme.example>\n"
    "To: bob@partner.example\n"
    "Subject: Report\n"
    "Message-ID: <7@acme.example>\n";

const char kHtmlSig[] = "<p>SIGNATURE Ann Lee</p>";
const char kPlainSignature[] = "-- SIGNATURE Ann Lee";

class RealMail : public MimeDriverTest {
  protected:
    void SetUp() override {
        MimeDriverTest::SetUp();
        SetTextItem("ErizaVavHTMLFile", kHtmlSig);
        SetTextItem("ErizaVavPlainTextFile", kPlainSignature);
    }
    static DriverOptions FromFiles() {
        DriverOptions options;
        options.document.use_html_file = true;
        options.document.use_plain_text_file = true;
        return options;
    }
    // An HTML signature from MIME items that brings a picture.
    void SignatureWithPicture() {
        AddMimeSignaturePart("ErizaVavMimeCopy", "Content-Type: text/html\r\n\r\n",
                             "<p>SIGNATURE<img src=\"cid:logo\"></p>");
        AddMimeSignaturePart("ErizaVavMimeCopy",
                             "Content-Type: image/gif\r\nContent-ID: <logo>\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n",
                             "R0lGODlhAQABAAAAACw=\r\n");
        AddMimeSignaturePart("ErizaVavMimePlain", "Content-Type: text/plain\r\n\r\n", "-- Ann");
    }
    // Runs the driver and expects the mail to come out as it went in.
    void ExpectLeftAlone(const DriverOptions& options, const char* reason) {
        const std::string before = Export();
        EXPECT_FALSE(Run(options));
        EXPECT_EQ(outcome_.result, MimeResult::kNotSignable);
        EXPECT_STREQ(outcome_.reason, reason);
        EXPECT_EQ(Export(), before);
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Scripts, cron and mail(1) write no MIME fields at all; some old clients
// write "Content-Type: text". Both are text/plain in us-ascii.
TEST_F(RealMail, MailWithoutMimeFieldsIsPlainText) {
    for (const char* fields : {"", "Content-Type: text\n", "Content-Transfer-Encoding: 7bit\n"}) {
        SCOPED_TRACE(fields);
        Import(std::string(kHeaders) + fields + "\nThe backup finished.\nAll good.\n");
        ASSERT_TRUE(Run(FromFiles()));
        const nlohmann::json checked = Check();
        EXPECT_EQ(checked["shape"].dump(), R"("text/plain")");
        const std::string text = Text(checked, "text/plain");
        EXPECT_EQ(text,
                  "The backup finished.\r\nAll good.\r\n" + std::string(kPlainSignature) + "\r\n");
        const std::string exported = Export();
        EXPECT_EQ(Count(exported, "MIME-Version: 1.0"), 1u) << exported;
        EXPECT_EQ(Count(exported, "Content-Type:"), 1u) << exported;
        // The ASCII signature fits the part as it was: still 7bit.
        EXPECT_EQ(checked["leaves"][0]["cte"], "7bit");
    }
}

// Containers come only with a picture, and then around the HTML part
// alone: nested multiparts, further text parts, attachments and attached
// messages keep their places and their delimiters.
TEST_F(RealMail, ARelatedContainerOnlyAroundTheHtmlThatTakesAPicture) {
    const std::string nested =
        std::string(kHeaders) +
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
        "--outer\nContent-Type: multipart/mixed; boundary=\"inner\"\n\n"
        "--inner\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain\n\nHi\n"
        "--alt\nContent-Type: text/html\n\n<p>Hi</p>\n--alt--\n"
        "--inner\nContent-Type: text/plain\n\nSecond text\n--inner--\n"
        "--outer\nContent-Type: message/rfc822\n\nFrom: x@y.example\nSubject: old\n\nOld text\n"
        "--outer\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=a.pdf\n"
        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--outer--\n";
    struct Case {
        const char* name;
        bool picture;
        const char* shape;
    };
    const std::vector<Case> cases = {
        {"no picture: no container, whatever HasRelated says", false,
         R"({"multipart/mixed":[{"multipart/mixed":[{"multipart/alternative":["text/plain","text/html"]},"text/plain"]},{"message/rfc822":["text/plain"]},"application/pdf"]})"},
        {"a picture: around the HTML part", true,
         R"({"multipart/mixed":[{"multipart/mixed":[{"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/gif"]}]},"text/plain"]},{"message/rfc822":["text/plain"]},"application/pdf"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.picture) {
            SignatureWithPicture();
        }
        Import(nested);
        DriverOptions options = c.picture ? DriverOptions{} : FromFiles();
        options.document.has_related = true;
        ASSERT_TRUE(Run(options));
        const nlohmann::json checked = Check();
        EXPECT_EQ(checked["shape"].dump(), c.shape);
        // The outer container still opens with its own delimiter.
        const std::string exported = Export();
        const std::size_t body = exported.find("\r\n\r\n");
        EXPECT_EQ(exported.find("\r\n--", body), exported.find("\r\n--outer\r\n", body))
            << exported;
    }
}

// A forwarded message that zodo signed before carries the delimiters of
// the containers zodo added then: the new ones must differ.
TEST_F(RealMail, AddedBoundariesOccurNowhereInTheMessage) {
    SignatureWithPicture();
    const std::string alternative =
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain\n\nHi\n"
        "--alt\nContent-Type: text/html\n\n<p>Hi</p>\n--alt--\n";
    Import(std::string(kHeaders) + "MIME-Version: 1.0\n" + alternative);
    ASSERT_TRUE(Run(DriverOptions{}));
    std::string first = Export();
    const std::size_t at = first.find("boundary=\"=_zodo_related_");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string boundary = first.substr(at + 10, first.find('"', at + 10) - at - 10);

    first.erase(std::remove(first.begin(), first.end(), '\r'), first.end());
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"fw\"\n\n--fw\n" +
           alternative + "--fw\nContent-Type: message/rfc822\n\n" + first + "\n--fw--\n");
    ASSERT_TRUE(Run(DriverOptions{}));
    const nlohmann::json checked = Check();
    EXPECT_EQ(
        checked["shape"].dump(),
        R"({"multipart/mixed":[{"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/gif"]}]},{"message/rfc822":[{"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/gif"]}]}]}]})");
    const std::string second = Export();
    EXPECT_EQ(Count(second, "boundary=\"" + boundary + "\""), 1u) << second;
    EXPECT_EQ(Count(second, "boundary=\"=_zodo_related_"), 2u) << second;
}

// The part that takes the signature keeps every field but the two that
// describe its new bytes.
TEST_F(RealMail, TheSignedPartKeepsItsOtherFields) {
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/related; boundary=\"rel\"; start=\"<body@x>\"\n\n"
           "--rel\n"
           "Content-Type: text/html; charset=us-ascii; format=fixed\n"
           "Content-ID: <body@x>\n"
           "Content-Disposition: inline\n"
           "Content-Description: the letter\n"
           "Content-Language: en\n"
           "X-Client-Field: kept\n\n"
           "<p>Hello</p>\n"
           "--rel\nContent-Type: image/png\nContent-ID: <a@x>\n\nPNG\n--rel--\n");
    ASSERT_TRUE(Run(FromFiles()));
    ASSERT_FALSE(Check().is_null());
    const std::string exported = Export();
    for (const char* field : {"Content-ID: <body@x>\r\n", "Content-Disposition: inline\r\n",
                              "Content-Description: the letter\r\n", "Content-Language: en\r\n",
                              "X-Client-Field: kept\r\n",
                              "Content-Type: text/html; charset=\"us-ascii\"; format=fixed\r\n"}) {
        EXPECT_EQ(Count(exported, field), 1u) << field << "\n" << exported;
    }
}

// Only leaves are re-encoded for transport: an attached message labelled
// binary goes out as what its bytes are, with its content as it was.
TEST_F(RealMail, AnAttachedBinaryMessageIsNotEncoded) {
    const std::string attached = "From: x@y.example\nSubject: caf\xc3\xa9\n\nCaf\xc3\xa9 text\n";
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"mx\"\n\n"
           "--mx\nContent-Type: text/plain\n\nSee attached\n"
           "--mx\nContent-Type: message/rfc822\nContent-Transfer-Encoding: binary\n\n" +
           attached + "--mx--\n");
    ASSERT_TRUE(Run(FromFiles()));
    const std::string exported = Export();
    EXPECT_NE(exported.find("Content-Transfer-Encoding: 8bit\r\n\r\nFrom: x@y.example\r\n"
                            "Subject: caf\xc3\xa9\r\n\r\nCaf\xc3\xa9 text\r\n"),
              std::string::npos)
        << exported;
}

// Quoted-printable as RFC 2045 writes it, and no re-encoding without need.
TEST_F(RealMail, TextIsReencodedOnlyWhenItMustBeAndThenCanonically) {
    SetTextItem("ErizaVavPlainTextFile",
                "-- Gr\xc3\xbc\xc3\x9f"
                "e");
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n"
           "Two words  and a tab\there\n"
           "A line that is long enough to need a soft line break somewhere before its "
           "end, surely\n");
    ASSERT_TRUE(Run(FromFiles()));
    const nlohmann::json checked = Check();
    EXPECT_EQ(checked["leaves"][0]["cte"], "quoted-printable");
    const std::string exported = Export();
    EXPECT_NE(exported.find("\r\n\r\nTwo words  and a tab\there\r\nA line that is long"),
              std::string::npos)
        << exported;
    EXPECT_EQ(exported.find("=0D=0A"), std::string::npos) << exported;
    EXPECT_EQ(exported.find("=20"), std::string::npos) << exported;
    EXPECT_NE(exported.find("=\r\n"), std::string::npos) << exported;
    EXPECT_NE(exported.find("-- Gr=C3=BC=C3=9Fe\r\n"), std::string::npos) << exported;
}

// The signature stands on lines of its own in plain text and as a block of
// its own in HTML, whatever the text around it ends with.
TEST_F(RealMail, TheSignatureIsItsOwnBlock) {
    struct Case {
        const char* name;
        const char* body;
        const char* type;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"above a reply marker", "Fine by me.\nOn Mon, 7 Dec 2026 at 10:00, Bob wrote:\n> Meet?\n",
         "text/plain",
         "Fine by me.\r\n-- SIGNATURE Ann Lee\r\nOn Mon, 7 Dec 2026 at 10:00, Bob wrote:\r\n> "
         "Meet?\r\n"},
        {"a body without a final line break", "No line break at the end", "text/plain",
         "No line break at the end\r\n-- SIGNATURE Ann Lee\r\n"},
        {"html without </body>", "Hello <b>there</b>", "text/html",
         "Hello <b>there</b><div>SIGNATURE Ann Lee</div>"},
    };
    SetTextItem("ErizaVavHTMLFile", "SIGNATURE Ann Lee");  // inline text, no block of its own
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(std::string(kHeaders) + "MIME-Version: 1.0\nContent-Type: " + c.type +
               "; charset=us-ascii\n\n" + c.body);
        ASSERT_TRUE(Run(FromFiles()));
        const std::string text = Text(Check(), c.type);
        EXPECT_EQ(text.substr(0, std::string(c.expected).size()), c.expected) << text;
    }
}

// Only a message whose own body is signed or encrypted is left alone: an
// attached signed file is an attachment, and text inside a signed part
// further down is not touched.
TEST_F(RealMail, SignedContentOnlyWhereItIs) {
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"mx\"\n\n"
           "--mx\nContent-Type: text/plain\n\nThe invoice, signed.\n"
           "--mx\nContent-Type: application/pkcs7-mime; smime-type=signed-data; name=inv.p7m\n"
           "Content-Disposition: attachment; filename=inv.p7m\n"
           "Content-Transfer-Encoding: base64\n\nMIAGCSqGSIb3DQEHAqCAMIACAQEx\n--mx--\n");
    ASSERT_TRUE(Run(FromFiles()));
    EXPECT_NE(Text(Check(), "text/plain").find(kPlainSignature), std::string::npos);

    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"mx\"\n\n"
           "--mx\nContent-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
           "boundary=\"sg\"\n\n"
           "--sg\nContent-Type: text/plain\n\nSigned words\n"
           "--sg\nContent-Type: application/pgp-signature\n\nSIG\n--sg--\n"
           "--mx--\n");
    ExpectLeftAlone(FromFiles(), "text inside signed or encrypted content");
}

// Transfer encodings, types and parameters are tokens of any letter case.
TEST_F(RealMail, UpperCaseTokensAreDecoded) {
    struct Case {
        const char* fields;
        const char* content;
    };
    const std::vector<Case> cases = {
        {"Content-Type: TEXT/PLAIN; CHARSET=ISO-8859-1\nContent-Transfer-Encoding: "
         "QUOTED-PRINTABLE\n",
         "Caf=E9 au lait, a long line that goes on with a soft=\nbreak\n"},
        {"Content-Type: Text/Plain; Charset=\"iso-8859-1\"\nContent-Transfer-Encoding: BASE64\n",
         "Q2Fm6SBhdSBsYWl0LCBhIGxvbmcgbGluZSB0aGF0IGdvZXMgb24gd2l0aCBhIHNvZnRicmVhawo=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        Import(std::string(kHeaders) + "MIME-Version: 1.0\n" + c.fields + "\n" + c.content);
        ASSERT_TRUE(Run(FromFiles()));
        const std::string text = Text(Check(), "text/plain");
        EXPECT_EQ(text.rfind("Caf\u00e9 au lait, a long line that goes on with a softbreak\r\n" +
                                 std::string(kPlainSignature),
                             0),
                  0u)
            << text;
    }
}

// 8-bit text without a charset: UTF-8 when its bytes are UTF-8, else left
// as it is rather than turned into other characters.
TEST_F(RealMail, UndeclaredEightBitText) {
    Import(std::string(kHeaders) +
           "\nGr\xc3\xbc\xc3\x9f"
           "e aus K\xc3\xb6ln\n");
    ASSERT_TRUE(Run(FromFiles()));
    const nlohmann::json checked = Check();
    EXPECT_EQ(checked["leaves"][0]["charset"], "utf-8");
    EXPECT_EQ(Text(checked, "text/plain").rfind("Gr\u00fc\u00dfe aus K\u00f6ln\r\n", 0), 0u);

    Import(std::string(kHeaders) +
           "\nGr\xfc\xdf"
           "e aus K\xf6ln\n");
    ExpectLeftAlone(FromFiles(), "8-bit text without a charset");
}

// Parts that cannot take a signature leave the message as it came, and
// the result names the reason.
TEST_F(RealMail, WhyAMessageCannotBeSigned) {
    struct Case {
        const char* fields;
        const char* content;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n", "JVBERi0xLjQK\n",
         "no text part"},
        {"Content-Type: text/plain; charset=x-no-such-charset\n", "Hello\n", "unknown charset"},
        {"Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n",
         "Broken \xc3\x28 bytes\n", "bytes not in the declared charset"},
        {"Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n",
         "begin 644 a\n`\nend\n", "unknown transfer encoding"},
        {"Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
         "boundary=\"sg\"\n",
         "--sg\nContent-Type: text/plain\n\nSigned\n--sg\nContent-Type: "
         "application/pgp-signature\n\nSIG\n--sg--\n",
         "signed or encrypted body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Import(std::string(kHeaders) + "MIME-Version: 1.0\n" + c.fields + "\n" + c.content);
        ExpectLeftAlone(FromFiles(), c.reason);
    }
}

// A reply whose marker line is itself quoted, and a marker in mid-line:
// the signature goes at the start of the line that opens the quoted
// history, never into a quoted block.
TEST_F(RealMail, ReplyMarkersInsideQuotesAndMidLine) {
    struct Case {
        const char* name;
        const char* body;
        const char* before;  // what the signature follows
        const char* after;   // what follows the signature
    };
    const std::vector<Case> cases = {
        {"marker inside the quote",
         "Agreed.\n\nBob wrote:\n> Shall we?\n> On Mon, 7 Dec 2026 at 10:00, Eve wrote:\n>> "
         "Lunch?\n",
         "Agreed.\r\n\r\n", "Bob wrote:\r\n> Shall we?"},
        {"marker in mid-line", "Agreed. On Mon, 7 Dec 2026 at 10:00, Bob wrote:\n> Lunch?\n", "",
         "Agreed. On Mon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(std::string(kHeaders) + "MIME-Version: 1.0\nContent-Type: text/plain\n\n" + c.body);
        ASSERT_TRUE(Run(FromFiles()));
        const std::string text = Text(Check(), "text/plain");
        const std::size_t at = text.find(kPlainSignature);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(0, at), c.before) << text;
        EXPECT_EQ(
            text.substr(at + std::string(kPlainSignature).size() + 2, std::string(c.after).size()),
            c.after)
            << text;
    }
    // HTML: before the outermost quoted block that holds the marker.
    Import(std::string(kHeaders) +
           "MIME-Version: 1.0\nContent-Type: text/html\n\n"
           "<p>Agreed.</p><blockquote><p>Shall we?</p><blockquote>On Mon, 7 Dec 2026 at 10:00, "
           "Eve wrote:<br>Lunch?</blockquote></blockquote>");
    ASSERT_TRUE(Run(FromFiles()));
    const std::string html = Text(Check(), "text/html");
    EXPECT_EQ(html.rfind(std::string("<p>Agreed.</p>") + kHtmlSig + "<blockquote><p>Shall we?", 0),
              0u)
        << html;
}

}  // namespace
}  // namespace zodo::test
