// A user's local signature is the signature the router puts into that
// user's mail: the same configuration, the same template, the same text.
#include <unicode/unistr.h>

#include "base/pipeline_observer.h"
#include "entry/observed_message.h"
#include "mime/mime_parts.h"
#include "notes/mime/note_mail.h"
#include "platform/nsf_note.h"
#include "tests/localsig/localsig_fixture.h"

namespace zodo::test {
namespace {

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
    Run("checkgroup Sales");
    ASSERT_EQ(log_.outcomes["Ann Lee"], "written") << console_;
    const std::string local_html = Profile("mail/alee.nsf", "iNotesProfile", "HTMLSignature");
    const std::string local_plain = Profile("mail/alee.nsf", "CalendarProfile", "Signature_1");
    ASSERT_FALSE(local_html.empty());
    ASSERT_FALSE(local_plain.empty());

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
    EXPECT_NE(html.find(local_html), std::string::npos) << html << "\n---\n" << local_html;
    EXPECT_NE(plain.find(local_plain), std::string::npos) << plain << "\n---\n" << local_plain;
    EXPECT_EQ(html.find("forest"), std::string::npos);
}

}  // namespace
}  // namespace zodo::test
