// The charset and transfer encoding the signed part goes out in, content
// kept in database objects, and the limits of an item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/mime_driver_steps.h"
#include "mime/mime_parts.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/mime/driver_fixture.h"

namespace zodo::test {
namespace {

// Builds a message with one multipart/alternative leaf of the given type and charset. An empty
// encoding leaves out the Content-Transfer-Encoding header, so the leaf declares none. Import
// later turns each \n into CR LF.
std::string Mail(const std::string& type, const std::string& charset, const std::string& encoding,
                 const std::string& content) {
    std::string mail =
        "From: ann@acme.example\nTo: bob@partner.example\nSubject: Hi\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: " +
        type + "; charset=" + charset + "\n";
    if (!encoding.empty()) {
        mail += "Content-Transfer-Encoding: " + encoding + "\n";
    }
    return mail + "\n" + content + "\n--alt--\n";
}

class Charsets : public MimeDriverTest {};

// Each case imports a new mail into the same database. SetTextItem replaces the signature item on
// the shared configuration note, so every case sees only its own signature.
TEST_F(Charsets, ChoiceByUseEmailCharset) {
    struct Case {
        const char* name;
        std::string mail;
        const char* signature;
        bool use_email;
        const char16_t* config_charset;
        const char16_t* config_encoding;
        // charset and cte are the values the strict checker reports for the output leaf. Encoding
        // names come back in lower case, as in the "Base64" row.
        const char* charset;  // declared on the way out
        const char* cte;
    };
    const std::string latin1 = Mail("text/html", "iso-8859-1", "quoted-printable", "<p>Caf=E9</p>");
    const std::string japanese =
        Mail("text/html", "iso-2022-jp", "7bit", "<p>\x1b$B$3$s$K$A$O\x1b(B</p>");
    // How to read the rows: if the mail's charset can hold the signature, the part keeps its
    // charset and encoding whatever the flag says. If not, the configured charset and encoding are
    // used. If that charset cannot hold it either, UTF-8 and base64 are used. For example, a
    // latin1 mail with a Japanese signature and windows-1252 configured comes out utf-8/base64.
    // 7bit with 8-bit bytes becomes quoted-printable, and an iso-2022-jp mail keeps its charset
    // and 7bit.
    const std::vector<Case> cases = {
        {"the mail's charset holds the signature", latin1, "<p>Gr\u00fc\u00dfe</p>", true, u"UTF-8",
         u"base64", "iso-8859-1", "quoted-printable"},
        {"it does not: the configuration's", latin1, "<p>\u65e5\u672c</p>", true, u"UTF-8",
         u"quoted-printable", "utf-8", "quoted-printable"},
        {"neither does: UTF-8 and base64", latin1, "<p>\u65e5\u672c</p>", true, u"windows-1252",
         u"quoted-printable", "utf-8", "base64"},
        // The user's text is not re-encoded for nothing, whatever the flag.
        {"without UseEmailCharset: the mail's own when it holds the signature", latin1,
         "<p>Gr\u00fc\u00dfe</p>", false, u"UTF-8", u"base64", "iso-8859-1", "quoted-printable"},
        {"without UseEmailCharset, not held: the configuration's", latin1, "<p>\u65e5\u672c</p>",
         false, u"UTF-8", u"quoted-printable", "utf-8", "quoted-printable"},
        {"configuration charset too small: no substitution", latin1, "<p>\u65e5\u672c</p>", false,
         u"us-ascii", u"", "utf-8", "base64"},
        {"7bit cannot carry 8-bit bytes: quoted-printable", latin1, "<p>\u00e9</p>", false,
         u"iso-8859-1", u"7bit", "iso-8859-1", "quoted-printable"},
        {"an encoding spelled Base64", Mail("text/html", "UTF-8", "Base64", "PHA+SGk8L3A+"),
         "<p>\u00e9</p>", true, u"UTF-8", u"", "utf-8", "base64"},
        {"a stateful 7-bit charset", japanese, "<p>\u3055\u3088\u3046\u306a\u3089</p>", true,
         u"UTF-8", u"base64", "iso-2022-jp", "7bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(c.mail);
        SetTextItem("ErizaVavHTMLFile", icu::UnicodeString::fromUTF8(c.signature));
        DriverOptions options;
        options.document.use_html_file = true;
        options.use_email_charset = c.use_email;
        options.charset = c.config_charset;
        options.encoding = c.config_encoding;
        ASSERT_TRUE(Run(options));
        const nlohmann::json checked = Check();
        ASSERT_TRUE(checked.is_object());
        // Mail builds a single leaf, so the first leaf is the signed one.
        const auto& leaf = checked["leaves"][0];
        EXPECT_EQ(leaf["charset"], c.charset);
        EXPECT_EQ(leaf["cte"], c.cte);
        // The leaf text must contain the signature's UTF-8 bytes, whatever charset and encoding
        // were chosen.
        EXPECT_NE(leaf["text"].get<std::string>().find(c.signature), std::string::npos)
            << leaf["text"];
    }
}

// us-ascii is configured and holds neither signature. Both leaves must then leave as utf-8 and
// base64, each leaf checked separately.
TEST_F(Charsets, FallbackHoldsForTheRestOfTheMessage) {
    Import(
        "From: ann@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain; charset=us-ascii\n\nHi\n"
        "--alt\nContent-Type: text/html; charset=us-ascii\n\n<p>Hi</p>\n--alt--\n");
    SetTextItem("ErizaVavHTMLFile", icu::UnicodeString::fromUTF8("<p>\u65e5\u672c</p>"));
    SetTextItem("ErizaVavPlainTextFile", icu::UnicodeString::fromUTF8("\u00c4nn"));
    DriverOptions options;
    options.document.use_html_file = true;
    options.document.use_plain_text_file = true;
    options.charset = u"us-ascii";
    options.encoding = u"";
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    for (const auto& leaf : checked["leaves"]) {
        EXPECT_EQ(leaf["charset"], "utf-8") << leaf["type"];
        EXPECT_EQ(leaf["cte"], "base64") << leaf["type"];
    }
}

class Objects : public MimeDriverTest {};

// A text part above the item limit lives in a database object; the
// signature goes into the object, under the same identifier.
TEST_F(Objects, LargeHtmlPartIsRewrittenInItsObject) {
    // Pads the body past 100000 bytes so the import stores the HTML part in a database object,
    // which the loop below asserts.
    std::string big = "<html><body>";
    while (big.size() < 100000) {
        big += "<p>A long report line of the quarterly figures.</p>\n";
    }
    big += "</body></html>";
    Import(Mail("text/html", "UTF-8", "8bit", big));
    SetTextItem("ErizaVavHTMLFile", "<p>SIGNATURE</p>");

    MimeParts before;
    MimeStructureInfo info;
    CopyEmailDetails(mail_.get(), info, before);
    ASSERT_FALSE(before.HasError());
    std::size_t objectPart = 0;
    // Parts are numbered from 1. The loop keeps the last part whose object id is nonzero.
    for (std::size_t i = 1; i <= before.GetNumberOfParts(); ++i) {
        if (before.GetMimeStruct(i)->dwObjectID != 0) {
            objectPart = i;
        }
    }
    ASSERT_NE(objectPart, 0u) << "the HTML part was expected in an object";
    const notes::DWORD objectId = before.GetMimeStruct(objectPart)->dwObjectID;

    DriverOptions options;
    options.document.use_html_file = true;
    options.charset = u"UTF-8";
    options.encoding = u"base64";
    ASSERT_TRUE(Run(options));

    MimeParts after;
    MimeStructureInfo infoAfter;
    CopyEmailDetails(mail_.get(), infoAfter, after);
    ASSERT_FALSE(after.HasError());
    // The same object id after the run means the signature was written into the existing object,
    // not into a new one.
    EXPECT_EQ(after.GetMimeStruct(objectPart)->dwObjectID, objectId);

    const nlohmann::json checked = Check();
    const std::string html = Text(checked, "text/html");
    EXPECT_NE(html.find("<p>SIGNATURE</p></body></html>"), std::string::npos);
    // rfind with position 0 checks that the text still starts with the original content.
    EXPECT_EQ(html.rfind("<html><body><p>A long report line", 0), 0u);
    // The part's own encoding carries the signature: the text stays as it
    // came around it.
    EXPECT_EQ(checked["leaves"][0]["cte"], "8bit");
}

TEST_F(Objects, SignaturePastTheItemLimitLeavesTheMailAlone) {
    // Fits its item as it comes; with the signature it would not.
    auto lines = [](std::size_t size, char c) {
        std::string text(size, c);
        for (std::size_t i = 70; i < text.size(); i += 72) {
            text[i] = '\n';
        }
        return text;
    };
    // The mail text is 60000 bytes and fits its item. Adding the 6000-byte signature would not
    // fit, so Run must report no change.
    Import(Mail("text/plain", "us-ascii", "", lines(60000, 'x')));
    SetTextItem("ErizaVavPlainTextFile", lines(6000, 's').c_str());
    const std::string before = Export();
    DriverOptions options;
    options.document.use_plain_text_file = true;
    options.charset = u"us-ascii";
    options.encoding = u"";
    EXPECT_FALSE(Run(options));
    // The export is compared byte for byte, so even a partial rewrite before the refusal would
    // fail here.
    EXPECT_TRUE(Export() == before) << "the mail changed";
}

TEST_F(Objects, LineEndsAddedOnlyWhereMissing) {
    // The closing delimiter came without a line end: the part written back
    // gets CR LF, and nothing else gains one.
    Import(
        "From: ann@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"mx\"\n\n"
        "--mx\nContent-Type: text/plain\n\nno line end at all"
        "\n--mx\nContent-Type: application/octet-stream\n\nAAAA\n--mx--");
    SetTextItem("ErizaVavPlainTextFile", "SIG");
    DriverOptions options;
    options.document.use_plain_text_file = true;
    options.encoding = u"";
    options.charset = u"us-ascii";
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    // The signature goes on its own line, and the rewritten part ends in CR LF.
    EXPECT_EQ(Text(checked, "text/plain"), "no line end at all\r\nSIG\r\n");
    const std::string exported = Export();
    EXPECT_EQ(exported.substr(exported.size() - 8), "--mx--\r\n");
    // The binary part must not gain a blank line, and the final delimiter alone gets a CR LF.
    EXPECT_EQ(exported.find("AAAA\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zodo::test
