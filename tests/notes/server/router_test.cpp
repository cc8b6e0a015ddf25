// The router's delivery pass: what it writes, what it keeps, what the
// handlers see while it works.
#include <fstream>
#include <sstream>

#include "notes/mime/mail_export.h"
#include "notes/mime/note_mail.h"
#include "notes/server/router.h"
#include "tests/notes/server/mailbox_fixture.h"
#include "tests/support/text.h"

namespace zodo::test {
namespace {

using namespace notes;

// A complete message with CRLF line ends. The MIME test compares the exported file against these
// exact bytes, so any edit must stay a message that import and export round-trip unchanged.
const char kMessage[] =
    "From: Ann Lee <ann@acme.example>\r\n"
    "To: bob@partner.example\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Sat, 12 Dec 2026 15:48:55 +0100\r\n"
    "Message-ID: <q4@acme.example>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "See attached.\r\n";

// Imports one message into the mail file and saves it as a new note, returning the ID read back
// after the save. The EXPECT checks are used because gtest's ASSERT macros can only appear in
// functions returning void. The guards close the note and the database on return, so the returned
// ID is the only handle a test keeps on the note.
NOTEID ImportIntoMailbox(std::string_view text) {
    DatabaseGuard file;
    EXPECT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    NoteGuard note;
    EXPECT_EQ(NSFNoteCreate(file.get(), note.out()), NOERROR);
    EXPECT_EQ(mime::ImportMessage(file.get(), note.get(), text), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    NOTE_INFO info;
    NSFNoteGetInfo(note.get(), &info);
    return info.NoteID;
}

// A mail note whose MIME body is damaged: it can't be exported.
NOTEID StoreBrokenMime() {
    DatabaseGuard file;
    EXPECT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    NoteGuard note;
    EXPECT_EQ(NSFNoteCreate(file.get(), note.out()), NOERROR);
    // The Subject item lets a test confirm that the note survives the failed export with its items
    // intact.
    NSFItemSetText(note.get(), "Subject", "broken", MAXWORD);
    const BYTE junk[] = {1, 2, 3};
    // The item named "body" (name length 4) gets three arbitrary bytes typed as a MIME part, which
    // is what makes the export fail.
    EXPECT_EQ(NSFItemAppend(note.get(), 0, "body", 4, TYPE_MIME_PART, junk, sizeof junk), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    NOTE_INFO info;
    NSFNoteGetInfo(note.get(), &info);
    return info.NoteID;
}

using Router = MailboxTest;

TEST_F(Router, NoMailboxIsAnEmptyOne) {
    server::RouteReport report;
    // With no mail.box the pass counts as empty: it delivers nothing, records no failures, and
    // must not create the file as a side effect.
    EXPECT_EQ(server::RouteMailbox(&report), 0u);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_FALSE(std::filesystem::exists(dir() / "mail.box"));
}

TEST_F(Router, MimeMailLeavesByteForByteAndTheHandlersSeeOpenAndDelete) {
    const NOTEID id = ImportIntoMailbox(kMessage);
    // Both handlers only record. The log below shows the router opening the note and then updating
    // the mailbox with the deleted flag, in that order.
    Register(EM_NSFNOTEOPEN, EM_REG_AFTER, MailboxTest::RecordsOnly);
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, MailboxTest::RecordsOnly);

    server::RouteReport report;
    ASSERT_EQ(server::RouteMailbox(&report), 1u);
    EXPECT_EQ(report.delivered[0].note_id, id);
    EXPECT_EQ(ReadFile(report.delivered[0].file), kMessage);
    // rfind with position 0 is a prefix test. For a note ID of 42 the delivered file name must
    // begin with "42-".
    EXPECT_EQ(report.delivered[0].file.filename().string().rfind(std::to_string(id) + "-", 0), 0u);
    EXPECT_TRUE(MailboxIds().empty());

    const auto log = Logged();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].eid, EM_NSFNOTEOPEN);
    EXPECT_EQ(log[0].subject, "Quarterly figures");
    EXPECT_EQ(log[1].eid, EM_NSFNOTEUPDATEMAILBOX);
    EXPECT_EQ(log[1].update_flags & UPDATE_DELETED, UPDATE_DELETED);
    // No temporary file is left beside the message.
    int files = 0;
    // Exactly one entry in outbound means nothing besides the delivered message was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir() / "outbound")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(Router, APassLeavesTheNotesItIsToldToLeave) {
    const NOTEID kept = ImportIntoMailbox(kMessage);
    {
        DatabaseGuard file;
        ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
        NoteGuard note;
        ASSERT_EQ(NSFNoteOpen(file.get(), kept, 0, note.out()), NOERROR);
        ASSERT_EQ(NSFItemSetText(note.get(), "$InTransit", "1", 1), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    const NOTEID routed = ImportIntoMailbox(kMessage);
    server::RouteReport report;
    // The predicate returns true for notes carrying $InTransit. Such a note is neither delivered
    // nor reported as a failure, and it stays in mail.box, while the second import is routed.
    EXPECT_EQ(server::RouteMailbox(
                  &report, [](NOTEHANDLE note) { return NSFItemIsPresent(note, "$InTransit", 0); }),
              1u);
    ASSERT_EQ(report.delivered.size(), 1u);
    EXPECT_EQ(report.delivered[0].note_id, routed);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(MailboxIds(), std::vector<NOTEID>{kept});
}

TEST_F(Router, UnexportableMailStaysAndIsReportedWhileTheRestGoes) {
    const NOTEID broken = StoreBrokenMime();
    const NOTEID good = ImportIntoMailbox(kMessage);

    server::RouteReport report;
    // The return value counts only deliveries. The broken note is recorded with the stage "export"
    // and a non-NOERROR status, and the good note still goes out.
    EXPECT_EQ(server::RouteMailbox(&report), 1u);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].note_id, broken);
    EXPECT_EQ(report.failures[0].what, "export");
    EXPECT_NE(report.failures[0].status, NOERROR);
    ASSERT_EQ(report.delivered.size(), 1u);
    EXPECT_EQ(report.delivered[0].note_id, good);
    EXPECT_EQ(MailboxIds(), std::vector<NOTEID>{broken});
    EXPECT_EQ(MailboxText(broken, "Subject"), "broken");

    // Still there and still reported on the next pass.
    EXPECT_EQ(server::RouteMailbox(&report), 0u);
    // Staying at one failure rather than growing to two after reusing the same report shows that
    // each pass refills the failure list rather than appending to the previous pass's list.
    EXPECT_EQ(report.failures.size(), 1u);
}

TEST_F(Router, UnwritableOutboundKeepsTheMail) {
    const NOTEID id = ImportIntoMailbox(kMessage);
    // A regular file occupies the outbound path, so writing the message fails. The count is 0, one
    // failure is recorded, and the note remains in the mailbox.
    std::ofstream(dir() / "outbound") << "a file where the folder should be";
    server::RouteReport report;
    EXPECT_EQ(server::RouteMailbox(&report), 0u);
    EXPECT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(MailboxIds(), std::vector<NOTEID>{id});
}

// Item texts can't smuggle header lines into the message.
TEST_F(Router, PlainMailHeadersStayOnTheirLines) {
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    // The expected output turns "Hi\r\nBcc" into "Hi  Bcc", which shows that each CR and each LF
    // in an item becomes a space, keeping the text on the Subject line.
    const std::string subject = "Hi\r\nBcc: evil@example.com";
    MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, subject.data(), WORD(subject.size()));
    // 26 bytes is the 16-character address, one LF, and the 9-character extra header line.
    MailAddHeaderItem(message.get(), MAIL_SENDTO_ITEM, "ann@acme.example\nX-Evil: 1", 26);
    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "ann@acme.example", 16);
    MailAddHeaderItem(message.get(), MAIL_BLINDCOPYTO_ITEM, "secret@acme.example", 19);
    MailAddHeaderItem(message.get(), MAIL_BODY_ITEM, "plain body", 10);
    ASSERT_EQ(MailTransferMessageLocal(message.get()), NOERROR);
    message.reset();

    server::RouteReport report;
    ASSERT_EQ(server::RouteMailbox(&report), 1u);
    const std::string eml = ReadFile(report.delivered[0].file);
    // No line may begin with an injected header, and the blind-copy address must not appear
    // anywhere in the exported text.
    EXPECT_EQ(eml.find("\nBcc:"), std::string::npos) << eml;
    EXPECT_EQ(eml.find("\nX-Evil:"), std::string::npos) << eml;
    EXPECT_EQ(eml.find("secret@"), std::string::npos) << eml;
    EXPECT_NE(eml.find("Subject: Hi  Bcc: evil@example.com\r\n"), std::string::npos) << eml;
    // The body must follow the blank line that ends the headers.
    EXPECT_NE(eml.find("\r\n\r\nplain body\r\n"), std::string::npos) << eml;
}

TEST_F(Router, DatesAreWrittenInRfc5322Form) {
    struct Case {
        TIMEDATE time;
        const char* text;
    };
    // The first TIMEDATE innard is hundredths of a second since midnight. In the second case,
    // 100*(13*3600+5*60+9)+42 = 4730942 hundredths gives 13:05:09, and the 42 hundredths are
    // dropped. In the third case, 8639900 hundredths is the last second of the day. The second
    // innard selects the day, and every result is written with offset +0000.
    const Case cases[] = {
        {{{0, 2451545}}, "Sat, 01 Jan 2000 00:00:00 +0000"},
        {{{100 * (13 * 3600 + 5 * 60 + 9) + 42, 2461387}}, "Sat, 12 Dec 2026 13:05:09 +0000"},
        {{{100 * 86399, 2460370}}, "Thu, 29 Feb 2024 23:59:59 +0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime::FormatRfc822Date(c.time), c.text);
    }
}

}  // namespace
}  // namespace zodo::test
