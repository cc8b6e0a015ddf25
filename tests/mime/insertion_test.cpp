// Where the signature goes in mail as desktop and phone clients write it,
// and that every result is still valid MIME.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pipeline_observer.h"
#include "mime/mime_driver.h"
#include "tests/mime/driver_fixture.h"

namespace zodo::test {
namespace {

// Every mail here has the "Re:" subject, yet kThunderbirdNew is expected to be treated as a new
// mail, so the subject alone does not decide reply handling in these cases.
const char kInsertionMailHeaders[] =
    "From: Ann Lee <ann@acme.example>\n"
    "To: bob@partner.example\n"
    "Subject: Re: Meeting\n"
    "Message-ID: <1@acme.example>\n"
    "MIME-Version: 1.0\n";

// Thunderbird, a new message.
const std::string kThunderbirdNew =
    std::string(kInsertionMailHeaders) +
    "Content-Type: multipart/alternative;\n"
    " boundary=\"------------tb01\"\n"
    "\n"
    "This is a multi-part message in MIME format.\n"
    "--------------tb01\n"
    "Content-Type: text/plain; charset=UTF-8; format=flowed\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "Hello Bob,\n"
    "see you at noon.\n"
    "\n"
    "--------------tb01\n"
    "Content-Type: text/html; charset=UTF-8\n"
    "Content-Transfer-Encoding: 7bit\n"
    "\n"
    "<html><body><p>Hello Bob,<br>see you at noon.</p></body></html>\n"
    "\n"
    "--------------tb01--\n";

// Gmail, a reply with the quoted history; the HTML in base64.
// "<div dir="ltr">Sounds good.</div><br><div class="gmail_quote"><div dir="ltr"
// class="gmail_attr">On Mon, Jan 5, 2026 at 10:00 AM John Smith &lt;john@example.com&gt;
// wrote:<br></div><blockquote class="gmail_quote">Can we meet?</blockquote></div>"
const std::string kGmailReply =
    std::string(kInsertionMailHeaders) +
    "Content-Type: multipart/alternative; boundary=\"000000000000gm01\"\n"
    "\n"
    "--000000000000gm01\n"
    "Content-Type: text/plain; charset=\"UTF-8\"\n"
    "\n"
    "Sounds good.\n"
    "\n"
    "On Mon, Jan 5, 2026 at 10:00 AM John Smith <john@example.com> wrote:\n"
    "> Can we meet?\n"
    "\n"
    "--000000000000gm01\n"
    "Content-Type: text/html; charset=\"UTF-8\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "PGRpdiBkaXI9Imx0ciI+U291bmRzIGdvb2QuPC9kaXY+PGJyPjxkaXYgY2xhc3M9ImdtYWlsX3F1\n"
    "b3RlIj48ZGl2IGRpcj0ibHRyIiBjbGFzcz0iZ21haWxfYXR0ciI+T24gTW9uLCBKYW4gNSwgMjAy\n"
    "NiBhdCAxMDowMCBBTSBKb2huIFNtaXRoICZsdDtqb2huQGV4YW1wbGUuY29tJmd0OyB3cm90ZTo8\n"
    "YnI+PC9kaXY+PGJsb2NrcXVvdGUgY2xhc3M9ImdtYWlsX3F1b3RlIj5DYW4gd2UgbWVldD88L2Js\n"
    "b2NrcXVvdGU+PC9kaXY+\n"
    "--000000000000gm01--\n";

// Outlook, a reply in windows-1252 quoted-printable.
const std::string kOutlookReply =
    std::string(kInsertionMailHeaders) +
    "Content-Type: multipart/alternative;\n"
    "\tboundary=\"----=_NextPart_000_0001_01DC0000.00000000\"\n"
    "\n"
    "This is a multipart message in MIME format.\n"
    "\n"
    "------=_NextPart_000_0001_01DC0000.00000000\n"
    "Content-Type: text/plain;\n"
    "\tcharset=\"windows-1252\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Yes, caf=E9 at noon.\n"
    "\n"
    "----- Original Message -----\n"
    "From: John Smith\n"
    "\n"
    "------=_NextPart_000_0001_01DC0000.00000000\n"
    "Content-Type: text/html;\n"
    "\tcharset=\"windows-1252\"\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "<html><body><p class=3DMsoNormal>Yes, caf=E9 at noon.</p>\n"
    "<div class=3DMsoNormal align=3Dcenter style=3D'text-align:center'><font =\n"
    "size=3D3 face=3D\"Times New Roman\"><hr size=3D2 width=3D\"100%\" =\n"
    "align=3Dcenter></font></div><p class=3DMsoNormal><b>From:</b> John =\n"
    "Smith</p></body></html>\n"
    "\n"
    "------=_NextPart_000_0001_01DC0000.00000000--\n";

// iPhone, a plain-text reply.
const std::string kIphoneReply = std::string(kInsertionMailHeaders) +
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "Content-Transfer-Encoding: quoted-printable\n"
                                 "\n"
                                 "Gr=C3=BC=C3=9Fe, see you there.\n"
                                 "\n"
                                 "Sent from my iPhone\n"
                                 "\n"
                                 "On 5 Jan 2026, at 10:00, John Smith <john@example.com> wrote:\n"
                                 ">=20\n"
                                 "> Can we meet?\n";

// A single HTML leaf with no container, used by StructureChanges to check that has_mixed wraps it.
const std::string kHtmlOnly = std::string(kInsertionMailHeaders) +
                              "Content-Type: text/html; charset=us-ascii\n"
                              "\n"
                              "<html><body><p>Hello</p></body></html>\n";

// An 8-bit ISO-8859-1 body with a non-ASCII byte and the characters <, >, & and ", so
// PlainOnlyMailBecomesHtml can check both escaping and that the charset is kept.
const std::string kPlainOnly = std::string(kInsertionMailHeaders) +
                               "Content-Type: text/plain; charset=ISO-8859-1\n"
                               "Content-Transfer-Encoding: 8bit\n"
                               "\n"
                               "Caf\xe9 <at> noon & \"later\"\n"
                               "Ann\n";

// The word SIGNATURE in both signatures lets tests confirm that a part stayed unsigned.
const char kSig[] = "<p>SIGNATURE Ann Lee</p>";
const char kPlainSig[] = "-- SIGNATURE Ann Lee";

class Insertion : public MimeDriverTest {
  protected:
    void SetUp() override {
        MimeDriverTest::SetUp();
        // Every test starts with both text items set, but only runs that use FromFiles read them;
        // tests built on MIME signature parts leave those flags off.
        SetTextItem("ErizaVavHTMLFile", kSig);
        SetTextItem("ErizaVavPlainTextFile", kPlainSig);
    }
    // Turns on reading of the two text items; every other option keeps its default.
    static DriverOptions FromFiles() {
        DriverOptions options;
        options.document.use_html_file = true;
        options.document.use_plain_text_file = true;
        return options;
    }
};

// Text before and after the signature, "" when it is missing.
struct Around {
    std::string before;
    std::string after;
};
// When the signature is missing both halves are "<missing>", so a later prefix check fails and
// prints the text; a second occurrence is reported as "signed twice".
Around Split(const std::string& text, const std::string& signature) {
    const std::size_t at = text.find(signature);
    if (at == std::string::npos) {
        return {"<missing>", "<missing>"};
    }
    EXPECT_EQ(text.find(signature, at + 1), std::string::npos) << "signed twice: " << text;
    // For example, Split("a<p>S</p>b", "<p>S</p>") gives before "a" and after "b".
    return {text.substr(0, at), text.substr(at + signature.size())};
}

// Hears where each kind of signature went.
struct PlacementRecorder : PipelineObserver {
    // Placements in the order the driver reports them; the test below expects the HTML kind first
    // and then the plain kind.
    std::vector<SignaturePlacement> placed;
    void SignaturePlaced(const SignaturePlacement& placement) override {
        placed.push_back(placement);
    }
};

TEST_F(Insertion, PositionsByClientAndOption) {
    using P = SignaturePlacement;
    struct Case {
        const char* name;
        const std::string* mail;
        std::uint32_t mode;
        bool header;
        bool footer;
        const char* type;
        const char* signature;
        // Expected text right after the signature (a prefix), or null when
        // the part must come out without a signature.
        const char* after;
        // What the observer hears for the signature of that type.
        P::Where where;
        P::Mail seen;
    };
    // The mode values follow the case names: 0 signs new mail and replies, 1 only new mail, 2 only
    // replies; header and footer override placement relative to the quote.
    const std::vector<Case> cases = {
        {"new html: before </body>", &kThunderbirdNew, 0, false, false, "text/html", kSig,
         "</body></html>", P::kEnd, P::kNewMail},
        {"new plain: at the end", &kThunderbirdNew, 0, false, false, "text/plain", kPlainSig, "",
         P::kEnd, P::kNewMail},
        {"gmail reply html: above the quote", &kGmailReply, 0, false, false, "text/html", kSig,
         "<div class=\"gmail_quote\">", P::kAboveReplyMarker, P::kReply},
        {"gmail reply plain: above the quote", &kGmailReply, 0, false, false, "text/plain",
         kPlainSig, "On Mon, Jan 5", P::kAboveReplyMarker, P::kReply},
        {"outlook reply html: above the rule", &kOutlookReply, 0, false, false, "text/html", kSig,
         "<div class=MsoNormal align=center", P::kAboveReplyMarker, P::kReply},
        {"outlook reply plain: above the original", &kOutlookReply, 0, false, false, "text/plain",
         kPlainSig, "----- Original Message", P::kAboveReplyMarker, P::kReply},
        {"iphone reply: above the quote", &kIphoneReply, 0, false, false, "text/plain", kPlainSig,
         "On 5 Jan 2026", P::kAboveReplyMarker, P::kReply},
        // Top and footer do not depend on the quote; it is still told.
        {"header: top even in a reply", &kGmailReply, 0, true, false, "text/html", kSig,
         "<div dir=\"ltr\">Sounds good.", P::kTop, P::kReply},
        {"footer: end even in a reply", &kGmailReply, 0, false, true, "text/plain", kPlainSig, "",
         P::kFooter, P::kReply},
        {"new-only on a reply: nothing", &kGmailReply, 1, false, false, "text/html", kSig, nullptr,
         P::kNotPlaced, P::kReply},
        {"reply-only on a new mail: nothing", &kThunderbirdNew, 2, false, false, "text/html", kSig,
         nullptr, P::kNotPlaced, P::kNewMail},
        {"reply-only on a reply", &kIphoneReply, 2, false, false, "text/plain", kPlainSig,
         "On 5 Jan", P::kAboveReplyMarker, P::kReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(*c.mail);
        DriverOptions options = FromFiles();
        options.document.insert_mode = c.mode;
        options.document.insert_as_header = c.header;
        options.document.insert_as_footer = c.footer;
        PlacementRecorder recorder;
        options.observer = &recorder;
        // A signature that does not apply leaves the mail unchanged.
        EXPECT_EQ(Run(options), c.after != nullptr);
        const nlohmann::json checked = Check();
        const std::string text = Text(checked, c.type);
        // An empty result would mean the part of that type is missing from the checked message.
        ASSERT_FALSE(text.empty());

        // One placement per kind, HTML first.
        ASSERT_EQ(recorder.placed.size(), 2u);
        EXPECT_EQ(recorder.placed[0].kind, P::kHtml);
        EXPECT_EQ(recorder.placed[1].kind, P::kPlain);
        // Index 0 holds the HTML placement and index 1 the plain one, matching the order asserted
        // above.
        const P& heard = recorder.placed[std::string(c.type) == "text/html" ? 0 : 1];
        EXPECT_EQ(heard.where, c.where);
        EXPECT_EQ(heard.mail, c.seen);
        // A marker is reported for every reply, including top and footer placements that do not
        // use it, and never for a new mail.
        EXPECT_EQ(heard.marker.isEmpty(), c.seen != P::kReply);
        // A reason is given only when nothing was placed, and the part count is 1 for a placement
        // and 0 otherwise.
        EXPECT_EQ(heard.why != nullptr, c.where == P::kNotPlaced);
        EXPECT_EQ(heard.part, c.where == P::kNotPlaced ? 0u : 1u);

        if (c.after == nullptr) {
            // Besides Run returning false, the outcome must say unchanged, and neither part may
            // contain the signature.
            EXPECT_EQ(outcome_.result, MimeResult::kUnchanged);
            EXPECT_EQ(text.find("SIGNATURE"), std::string::npos) << text;
            continue;
        }
        Around around = Split(text, c.signature);
        // A plain signature ends its own line.
        if (around.after.rfind("\r\n", 0) == 0 && std::string(c.type) == "text/plain") {
            around.after.erase(0, 2);
        }
        // rfind(prefix, 0) == 0 tests that `after` starts with the expected text.
        EXPECT_EQ(around.after.rfind(c.after, 0), 0u) << text;
    }
}

// The words of the reply marker, as explain and the message line show them.
TEST_F(Insertion, TheReplyMarkerIsToldInItsOwnWords) {
    Import(kOutlookReply);
    DriverOptions options = FromFiles();
    PlacementRecorder recorder;
    options.observer = &recorder;
    ASSERT_TRUE(Run(options));
    ASSERT_EQ(recorder.placed.size(), 2u);
    std::string words;
    // placed[1] is the plain placement; its marker is the full divider line of the quoted
    // original.
    recorder.placed[1].marker.toUTF8String(words);
    EXPECT_EQ(words, "----- Original Message -----");
}

TEST_F(Insertion, UserTextAndQuotedHistoryStay) {
    Import(kOutlookReply);
    ASSERT_TRUE(Run(FromFiles()));
    EXPECT_TRUE(outcome_.signature_inserted);
    const nlohmann::json checked = Check();
    const std::string html = Text(checked, "text/html");
    // The quoted-printable HTML is decoded: "=3D" becomes "=", "caf=E9" becomes café, and soft
    // line breaks are joined. The signature sits between the user's paragraph plus CR LF and the
    // divider div.
    EXPECT_NE(html.find("<p class=MsoNormal>Yes, caf\u00e9 at noon.</p>\r\n" + std::string(kSig) +
                        "<div class=MsoNormal"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<b>From:</b> John Smith</p></body></html>"), std::string::npos);
    // Signing in place keeps the original alternative with its two leaves.
    EXPECT_EQ(checked["shape"].dump(), R"({"multipart/alternative":["text/plain","text/html"]})");
}

TEST_F(Insertion, AttachmentDispositionWithoutParametersIsNotSigned) {
    // Bare, with a file name, upper case and with a space before the semicolon: each spelling must
    // keep the HTML part unsigned.
    for (const char* disposition : {"attachment", "attachment; filename=\"notes.html\"",
                                    "ATTACHMENT", "attachment ;filename=a.txt"}) {
        SCOPED_TRACE(disposition);
        Import(std::string(kInsertionMailHeaders) +
               "Content-Type: multipart/mixed; boundary=\"mx\"\n\n"
               "--mx\nContent-Type: text/plain\n\nBody text\n"
               "--mx\nContent-Type: text/html\nContent-Disposition: " +
               disposition + "\n\n<p>attached page</p>\n--mx--\n");
        // Run still reports a change because the plain body part is signed.
        ASSERT_TRUE(Run(FromFiles()));
        const nlohmann::json checked = Check();
        // The attached HTML comes back exactly as imported, with no signature added.
        EXPECT_EQ(Text(checked, "text/html"), "<p>attached page</p>");
        EXPECT_NE(Text(checked, "text/plain").find(kPlainSig), std::string::npos);
    }
}

TEST_F(Insertion, SignedOrEncryptedMailIsLeftAlone) {
    // A multipart/signed message and an enveloped pkcs7-mime message; changing either would alter
    // protected content.
    const std::vector<std::string> mails = {
        std::string(kInsertionMailHeaders) +
            "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
            "micalg=sha-256; boundary=\"sg\"\n\n"
            "--sg\nContent-Type: text/plain\n\nSigned text\n"
            "--sg\nContent-Type: application/pkcs7-signature; name=smime.p7s\n"
            "Content-Transfer-Encoding: base64\n\nAAAA\n--sg--\n",
        std::string(kInsertionMailHeaders) +
            "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\n"
            "Content-Transfer-Encoding: base64\n\nAAAA\n",
    };
    for (const std::string& mail : mails) {
        Import(mail);
        const std::string before = Export();
        EXPECT_FALSE(Run(FromFiles()));
        // The export after Run must be byte for byte the one before it.
        EXPECT_EQ(Export(), before);
    }
}

TEST_F(Insertion, MimeSignatureWithItsPicture) {
    // HTML and GIF parts go under ErizaVavMimeCopy and the plain part under ErizaVavMimePlain; the
    // HTML is raw UTF-8 sent as 8bit and refers to the GIF by cid:logo.
    AddMimeSignaturePart("ErizaVavMimeCopy",
                         "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n\r\n",
                         "<p>Gr\xc3\xbc\xc3\x9f"
                         "e, (!crlf!)<img src=\"cid:logo\"></p>");
    AddMimeSignaturePart("ErizaVavMimeCopy",
                         "Content-Type: image/gif\r\nContent-ID: <logo>\r\n"
                         "Content-Transfer-Encoding: base64\r\n\r\n",
                         "R0lGODlhAQABAAAAACw=\r\n");
    AddMimeSignaturePart("ErizaVavMimePlain", "Content-Type: text/plain\r\n\r\n", "-- Ann");
    Import(kThunderbirdNew);
    DriverOptions options;
    // has_related lets the signature's GIF go into a related container beside the HTML leaf.
    options.document.has_related = true;
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    EXPECT_EQ(
        checked["shape"].dump(),
        R"({"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/gif"]}]})");
    // "(!crlf!)" is expected as "<br>", the UTF-8 bytes as ü and ß, and the signature just before
    // </body>.
    EXPECT_NE(Text(checked, "text/html")
                  .find("<p>Gr\u00fc\u00dfe, <br><img src=\"cid:logo\"></p></body>"),
              std::string::npos)
        << Text(checked, "text/html");
    EXPECT_NE(Text(checked, "text/plain").find("-- Ann"), std::string::npos);
}

TEST_F(Insertion, ReplyOnlySignatureCopiesNoPicture) {
    AddMimeSignaturePart("ErizaVavMimeCopy", "Content-Type: text/html\r\n\r\n", "<p>sig</p>");
    AddMimeSignaturePart("ErizaVavMimeCopy",
                         "Content-Type: image/gif\r\nContent-ID: <logo>\r\n\r\n", "GIF");
    Import(kThunderbirdNew);
    DriverOptions options;
    options.document.has_related = true;
    options.document.insert_mode = 2;
    // Reply-only on a new mail, so Run reports no change even with has_related set.
    EXPECT_FALSE(Run(options));
    EXPECT_EQ(outcome_.result, MimeResult::kUnchanged);
    const nlohmann::json checked = Check();
    // No related container appears, because the signature's picture is not copied when the
    // signature itself does not apply.
    EXPECT_EQ(checked["shape"].dump(), R"({"multipart/alternative":["text/plain","text/html"]})");
}

TEST_F(Insertion, PlainOnlyMailBecomesHtml) {
    Import(kPlainOnly);
    DriverOptions options = FromFiles();
    options.convert_plain_to_html = true;
    // With use_email_charset the converted part keeps the mail's iso-8859-1 instead of the default
    // UTF-8.
    options.use_email_charset = true;
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    EXPECT_EQ(checked["shape"].dump(), R"("text/html")");
    // Each of <, >, & and " is escaped, each line end becomes <br>, the text is wrapped in a font
    // element and the HTML signature follows with CR LF.
    EXPECT_EQ(Text(checked, "text/html"),
              "<font size=2 face=\"sans-serif\">Caf\u00e9 &lt;at&gt; noon &amp; &quot;later&quot;"
              "<br>Ann<br></font>" +
                  std::string(kSig) + "\r\n");
    EXPECT_EQ(checked["leaves"][0]["charset"], "iso-8859-1");
}

TEST_F(Insertion, StructureChanges) {
    struct Case {
        const char* name;
        const std::string* mail;
        bool mixed;
        bool related;
        const char* shape;
    };
    // Alternative inside mixed with a PDF: has_related alone must not wrap anything.
    const std::string withAttachment =
        std::string(kInsertionMailHeaders) +
        "Content-Type: multipart/mixed; boundary=\"mx\"\n\n"
        "--mx\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain\n\nHi\n"
        "--alt\nContent-Type: text/html\n\n<p>Hi</p>\n--alt--\n"
        "--mx\nContent-Type: application/pdf; name=a.pdf\n"
        "Content-Disposition: attachment; filename=a.pdf\nContent-Transfer-Encoding: base64\n\n"
        "JVBERi0xLjQK\n--mx--\n";
    // The HTML already sits in a related container with its own picture; that container must be
    // kept and not doubled.
    const std::string forwarded =
        std::string(kInsertionMailHeaders) +
        "Content-Type: multipart/alternative; boundary=\"outer\"\n\n"
        "--outer\nContent-Type: text/plain\n\nSee below\n"
        "--outer\nContent-Type: multipart/related; boundary=\"rel\"\n\n"
        "--rel\nContent-Type: text/html\n\n<p>See below</p>\n"
        "--rel\nContent-Type: image/png\nContent-ID: <a>\n\nPNG\n--rel--\n--outer--\n";
    const std::vector<Case> cases = {
        {"html only + mixed", &kHtmlOnly, true, false, R"({"multipart/mixed":["text/html"]})"},
        // HasRelated alone adds nothing: a related container comes only
        // with a picture (images_test.cpp).
        {"alternative + related", &kThunderbirdNew, false, true,
         R"({"multipart/alternative":["text/plain","text/html"]})"},
        {"alternative + mixed + related", &kThunderbirdNew, true, true,
         R"({"multipart/mixed":[{"multipart/alternative":["text/plain","text/html"]}]})"},
        {"mixed with attachment + related", &withAttachment, false, true,
         R"({"multipart/mixed":[{"multipart/alternative":["text/plain","text/html"]},"application/pdf"]})"},
        {"related already there", &forwarded, false, true,
         R"({"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/png"]}]})"},
        {"alternative holding related + mixed", &forwarded, true, false,
         R"({"multipart/mixed":[{"multipart/alternative":["text/plain",{"multipart/related":["text/html","image/png"]}]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Import(*c.mail);
        DriverOptions options = FromFiles();
        // has_mixed wraps the body in a mixed container only when the outermost part is not
        // already mixed, as the attachment case shows.
        options.document.has_mixed = c.mixed;
        options.document.has_related = c.related;
        ASSERT_TRUE(Run(options));
        const nlohmann::json checked = Check();
        EXPECT_EQ(checked["shape"].dump(), c.shape);
        EXPECT_NE(Text(checked, "text/html").find(kSig), std::string::npos);
        const std::string exported = Export();
        // Containers may be added, but the exported message must still carry the MIME-Version
        // header.
        EXPECT_NE(exported.find("MIME-Version: 1.0"), std::string::npos) << exported;
    }
}

// Several configurations of one mail run the driver in turn on the same
// note: each signature lands once and the containers are not doubled.
TEST_F(Insertion, ConfigurationsStackOnOneMail) {
    Import(kGmailReply);
    DriverOptions options = FromFiles();
    options.document.has_mixed = true;
    options.document.has_related = true;
    // The first run places kSig above the quoted history and adds the mixed container.
    ASSERT_TRUE(Run(options));
    SetTextItem("ErizaVavHTMLFile", "<p>DISCLAIMER</p>");
    SetTextItem("ErizaVavPlainTextFile", "DISCLAIMER");
    options.document.insert_as_footer = true;
    // The second run adds the disclaimer as a footer with the same container options; the shape
    // check shows mixed is not wrapped twice.
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    EXPECT_EQ(checked["shape"].dump(),
              R"({"multipart/mixed":[{"multipart/alternative":["text/plain","text/html"]}]})");
    const std::string html = Text(checked, "text/html");
    const Around first = Split(html, kSig);
    // The first signature is still directly above the quote after the second run.
    EXPECT_EQ(first.after.rfind("<div class=\"gmail_quote\">", 0), 0u) << html;
    // 17 is the length of "<p>DISCLAIMER</p>", so the HTML must end exactly with the footer, with
    // nothing after it.
    EXPECT_EQ(html.substr(html.size() - 17), "<p>DISCLAIMER</p>");
    // 12 is the length of "DISCLAIMER\r\n": the plain footer ends its own line and is the last
    // thing in the part.
    EXPECT_EQ(Text(checked, "text/plain").substr(Text(checked, "text/plain").size() - 12),
              "DISCLAIMER\r\n");
}

}  // namespace
}  // namespace zodo::test
