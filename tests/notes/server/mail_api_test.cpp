// The mail operations: name lists, header items, the body, the local
// transfer, and a whole error mail from building to delivery.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "notes/core/runtime.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/server/router.h"
#include "platform/item_values.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/time.h"
#include "tests/notes/server/mailbox_fixture.h"
#include "tests/support/text.h"

namespace zodo::test {
namespace {

using namespace notes;

// Parses the list's bytes up to the given length. The length must be the one the list calls last
// returned. A failed parse is only a non-fatal expectation, so the caller still gets the vector
// back and its comparison shows the difference.
std::vector<std::string> ListEntries(MEMHANDLE list, WORD length) {
    std::vector<std::string> entries;
    LockedObject locked(list);
    EXPECT_TRUE(ReadTextListValue(locked.bytes(), length, &entries));
    return entries;
}

using MailApi = MailboxTest;

TEST_F(MailApi, NameListsInsertAtTheirIndexAndRefuseOverflow) {
    MemoryGuard list;
    WORD length = 0;
    ASSERT_EQ(ListAllocate(0, 0, list.out(), &length), NOERROR);
    EXPECT_EQ(ListGetNumEntries(list.get(), length), 0);
    // "b" goes in first, then "a" at index 0 pushes "b" to index 1. Index 2 then equals the entry
    // count, which appends "c" and gives a, b, c.
    ASSERT_EQ(ListAddEntry(list.get(), &length, 0, "b", 1), NOERROR);
    ASSERT_EQ(ListAddEntry(list.get(), &length, 0, "a", 1), NOERROR);
    ASSERT_EQ(ListAddEntry(list.get(), &length, 2, "c", 1), NOERROR);
    EXPECT_EQ(ListEntries(list.get(), length), (std::vector<std::string>{"a", "b", "c"}));
    // With three entries the valid indexes run from 0 to 3, the last one appending. Index 4 is
    // past the end.
    EXPECT_EQ(ListAddEntry(list.get(), &length, 4, "x", 1), ERR_BAD_PARAM);

    // One 40000-byte entry fits under the 16-bit length. A second one would need more than 80000
    // bytes, past 65535, so that insert has to fail.
    const std::string big(40000, 'x');
    ASSERT_EQ(ListAddEntry(list.get(), &length, 3, big.c_str(), WORD(big.size())), NOERROR);
    const WORD before = length;
    // The refusal must leave the caller's length unchanged and the count at four: a, b, c and one
    // big entry.
    EXPECT_EQ(ListAddEntry(list.get(), &length, 4, big.c_str(), WORD(big.size())), ERR_BAD_PARAM);
    EXPECT_EQ(length, before);
    EXPECT_EQ(ListGetNumEntries(list.get(), length), 4);

    // A length the handle does not hold is a damaged list, never a read past it.
    WORD wrong = WORD(length + 100);
    // ERR_ODS, rather than the ERR_BAD_PARAM of a bad index, is what separates a damaged list from
    // a bad argument.
    EXPECT_EQ(ListAddEntry(list.get(), &wrong, 0, "y", 1), ERR_ODS);
}

TEST_F(MailApi, HeaderItemsCheckWhatTheyAreGiven) {
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);

    // 200 is not a header item code the call accepts, so it is refused before any value is looked
    // at.
    EXPECT_EQ(MailAddHeaderItem(message.get(), 200, "x", 1), ERR_BAD_PARAM);
    // PostedDate takes a whole TIMEDATE, as the error mail test below shows, so a one-byte text
    // value is refused.
    EXPECT_EQ(MailAddHeaderItem(message.get(), MAIL_POSTEDDATE_ITEM, "x", 1), ERR_BAD_PARAM);
    // A null value with a nonzero length is refused rather than read.
    EXPECT_EQ(MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, nullptr, 3), ERR_BAD_PARAM);
    // Setting the same header item twice replaces the value: the Subject reads back as "second".
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, "first", 5), NOERROR);
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, "second", 6), NOERROR);
    char text[32];
    NSFItemGetText(message.get(), "Subject", text, sizeof text);
    EXPECT_STREQ(text, "second");

    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // Date items take the raw TIMEDATE bytes with sizeof as the length, and the time reads back
    // unchanged.
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_COMPOSEDDATE_ITEM, &now, sizeof now), NOERROR);
    TIMEDATE read;
    ASSERT_TRUE(NSFItemGetTime(message.get(), "ComposedDate", &read));
    EXPECT_EQ(read, now);

    MemoryGuard list;
    WORD length = 0;
    ASSERT_EQ(ListAllocate(0, 0, list.out(), &length), NOERROR);
    ASSERT_EQ(ListAddEntry(list.get(), &length, 0, "ann@acme.example", 16), NOERROR);
    // The by-handle form carries a text list. A date item refuses it as the wrong type, while
    // CopyTo stores it as a one-entry list.
    EXPECT_EQ(MailAddHeaderItemByHandle(message.get(), MAIL_POSTEDDATE_ITEM, list.get(), length),
              ERR_WRONG_TYPE);
    ASSERT_EQ(MailAddHeaderItemByHandle(message.get(), MAIL_COPYTO_ITEM, list.get(), length),
              NOERROR);
    EXPECT_EQ(NSFItemGetTextListEntries(message.get(), "CopyTo"), 1);
}

TEST_F(MailApi, MailWithoutRecipientsIsRefusedBeforeItIsStored) {
    // The recording hook lets the test prove that no mailbox update was even attempted.
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, MailboxTest::RecordsOnly);
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    // A message with no Recipients item is refused.
    EXPECT_EQ(MailTransferMessageLocal(message.get()), ERR_MAIL_NO_RECIPIENTS);
    // The status is left unchecked here. An empty Recipients value still counts as having no
    // recipients.
    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "", 0);
    EXPECT_EQ(MailTransferMessageLocal(message.get()), ERR_MAIL_NO_RECIPIENTS);
    // An empty log and an empty mail.box show the check runs before the store raises
    // EM_NSFNOTEUPDATEMAILBOX.
    EXPECT_TRUE(Logged().empty());
    EXPECT_TRUE(MailboxIds().empty());
}

TEST_F(MailApi, MessageOfAnotherDatabaseIsCopiedIntoTheMailbox) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, MailboxTest::RecordsOnly);
    // The message lives in drafts.nsf, not in the mail file that MailOpenMessageFile returns. The
    // transfer still has to put a copy into mail.box.
    ASSERT_EQ(NSFDbCreate("drafts.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard drafts;
    ASSERT_EQ(NSFDbOpen("drafts.nsf", drafts.out()), NOERROR);
    NoteGuard message;
    ASSERT_EQ(MailCreateMessage(drafts.get(), message.out()), NOERROR);
    MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, "from drafts", 11);
    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "ann@acme.example", 16);
    ASSERT_EQ(MailTransferMessageLocal(message.get()), NOERROR);

    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].subject, "from drafts");
    const auto ids = MailboxIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(MailboxText(ids[0], "Subject"), "from drafts");
    // PostedDate is never set by the test. The transfer adds it to the mailbox copy.
    EXPECT_NE(MailboxText(ids[0], "PostedDate"), "");
}

// A message with an attachment and a part too big for its item: both live
// in objects of the drafts database, and the mailbox copy gets its own.
TEST_F(MailApi, ObjectsOfAMessageFollowItIntoTheMailbox) {
    ASSERT_EQ(NSFDbCreate("drafts.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    std::string big;
    // Lines are appended until the text reaches at least 100000 bytes. That is more than the 65535
    // a 16-bit item length can hold, so the part has to be stored in an object.
    for (int i = 0; big.size() < 100000; ++i) {
        big += "line " + std::to_string(i) + " of a part larger than one item can hold\r\n";
    }
    // Non-text bytes make the attachment check a byte-exact comparison rather than a text one.
    const std::string attachment = "%PDF-1.4 \x01\x02 binary bytes \xff\xfe of the report";
    std::string exported;
    {
        // The inner block closes every drafts handle before the file is removed below.
        DatabaseGuard drafts;
        ASSERT_EQ(NSFDbOpen("drafts.nsf", drafts.out()), NOERROR);
        NoteGuard message;
        ASSERT_EQ(MailCreateMessage(drafts.get(), message.out()), NOERROR);
        const std::string rfc822 =
            "From: ann@acme.example\r\nTo: bob@acme.example\r\nSubject: report\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\n" +
            big + "--b--\r\n";
        ASSERT_EQ(mime::ImportMessage(drafts.get(), message.get(), rfc822), NOERROR);
        ASSERT_EQ(mime::StorePartObject(drafts.get(), message.get(), "report.pdf", attachment),
                  NOERROR);
        MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "bob@acme.example", 16);
        // Exporting before the transfer gives the reference text that the mailbox copy must
        // reproduce exactly.
        ASSERT_EQ(mime::ExportMessage(drafts.get(), message.get(), exported), NOERROR);
        ASSERT_NE(exported.find(big), std::string::npos);
        ASSERT_EQ(MailTransferMessageLocal(message.get()), NOERROR);
        // The source is saved, then deleted. Freeing object ids 1 and 2 must succeed, so drafts
        // held objects under both ids until this point.
        ASSERT_EQ(NSFNoteUpdate(message.get(), 0), NOERROR);
        // The source and every object it had go.
        NOTE_INFO info;
        NSFNoteGetInfo(message.get(), &info);
        ASSERT_EQ(NSFNoteDelete(drafts.get(), info.NoteID, 0), NOERROR);
        for (DWORD id = 1; id <= 2; ++id) {
            EXPECT_EQ(NSFDbFreeObject(drafts.get(), id), NOERROR);
        }
    }
    // Removing the file proves that the mailbox copy relies on nothing left in drafts.
    std::filesystem::remove(server::DataDirectory() / "drafts.nsf");

    const auto ids = MailboxIds();
    ASSERT_EQ(ids.size(), 1u);
    DatabaseGuard mailbox;
    ASSERT_EQ(NSFDbOpen(MAILBOX_NAME, mailbox.out()), NOERROR);
    NoteGuard copy;
    ASSERT_EQ(NSFNoteOpen(mailbox.get(), ids[0], 0, copy.out()), NOERROR);
    std::string again;
    ASSERT_EQ(mime::ExportMessage(mailbox.get(), copy.get(), again), NOERROR);
    EXPECT_EQ(again, exported);
    // The attachment reads back byte for byte from the mailbox's object.
    BLOCKID item, value;
    WORD type = 0;
    DWORD length = 0;
    bool found = false;
    // Walks every $FILE item (5 is the name's length) until the lookup stops returning NOERROR.
    for (STATUS s = NSFItemInfo(copy.get(), "$FILE", 5, &item, &type, &value, &length);
         s == NOERROR;
         s = NSFItemInfoNext(copy.get(), item, "$FILE", 5, &item, &type, &value, &length)) {
        LockedBlock locked(value);
        const BYTE* src = locked.bytes() + 2;
        const BYTE* end = locked.bytes() + length;
        FILEOBJECT fo;
        // ODSRead advances src past the FILEOBJECT, leaving the file name in the bytes from src up
        // to end.
        ASSERT_EQ(ODSRead(src, end, fo), NOERROR);
        if (std::string(reinterpret_cast<const char*>(src), end - src) != "report.pdf") {
            continue;
        }
        MemoryGuard data;
        // Reads the whole object (offset 0, length MAXDWORD) from the mailbox, using the RRV
        // stored in the copy. That works only if the copy's object lives in mail.box.
        ASSERT_EQ(NSFDbReadObject(mailbox.get(), fo.Header.RRV, 0, MAXDWORD, data.out()), NOERROR);
        DWORD size = 0;
        OSMemGetSize(data.get(), &size);
        EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(data.get())), size),
                  attachment);
        found = true;
    }
    EXPECT_TRUE(found);
}

// The error mail of the add-in's logging, step by step, then the router.
TEST_F(MailApi, ErrorMailIsSeenByTheHookAndDeliveredByTheRouter) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, MailboxTest::RecordsOnly);
    const char* recipients = "admin@acme.example";
    // n is 18, the byte length of the single address. The same address goes into both Recipients
    // and SendTo.
    const WORD n = WORD(std::strlen(recipients));

    DatabaseGuard file;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    NoteGuard message;
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    MemoryGuard rcpt;
    MemoryGuard sendto;
    WORD rcpt_length = 0;
    WORD sendto_length = 0;
    ASSERT_EQ(ListAllocate(0, 0, rcpt.out(), &rcpt_length), NOERROR);
    ASSERT_EQ(ListAllocate(0, 0, sendto.out(), &sendto_length), NOERROR);
    ASSERT_EQ(ListAddEntry(rcpt.get(), &rcpt_length, 0, recipients, n), NOERROR);
    ASSERT_EQ(ListAddEntry(sendto.get(), &sendto_length, 0, recipients, n), NOERROR);
    ASSERT_EQ(MailAddRecipientsItem(message.get(), rcpt.get(), rcpt_length), NOERROR);
    ASSERT_EQ(
        MailAddHeaderItemByHandle(message.get(), MAIL_SENDTO_ITEM, sendto.get(), sendto_length),
        NOERROR);
    // 21 is the subject's byte length.
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, "Error from ZARURAZOZI", 21),
              NOERROR);
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_FROM_ITEM, "SERVER01", 8), NOERROR);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_COMPOSEDDATE_ITEM, &now, sizeof now), NOERROR);
    MemoryGuard body;
    DWORD body_length = 0;
    // The body is built in memory one line per call, then attached as a single item.
    ASSERT_EQ(MailCreateBodyItem(body.out(), &body_length), NOERROR);
    for (const char* line : {"Server: SERVER01", "Error: 1028", "Message: it went wrong"}) {
        ASSERT_EQ(MailAppendBodyItemLine(body.get(), &body_length, line, WORD(std::strlen(line))),
                  NOERROR);
    }
    ASSERT_EQ(MailAddBodyItem(message.get(), body.get(), body_length, nullptr), NOERROR);
    // PostedDate is set last, just before the transfer.
    ASSERT_EQ(MailAddHeaderItem(message.get(), MAIL_POSTEDDATE_ITEM, &now, sizeof now), NOERROR);
    ASSERT_EQ(MailTransferMessageLocal(message.get()), NOERROR);
    // Both handles are released before routing, so only what the transfer stored is left to route.
    message.reset();
    file.reset();

    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].subject, "Error from ZARURAZOZI");
    ASSERT_EQ(MailboxIds().size(), 1u);

    server::RouteReport report;
    // RouteMailbox returns how many notes it routed. Each routed note leaves mail.box and becomes
    // a file under outbound in the scratch directory.
    EXPECT_EQ(server::RouteMailbox(&report), 1u);
    EXPECT_TRUE(report.failures.empty());
    ASSERT_EQ(report.delivered.size(), 1u);
    EXPECT_TRUE(MailboxIds().empty());
    const std::string eml = ReadFile(report.delivered[0].file);
    EXPECT_EQ(report.delivered[0].file.parent_path(), dir() / "outbound");
    EXPECT_NE(eml.find("From: SERVER01\r\n"), std::string::npos) << eml;
    EXPECT_NE(eml.find("To: admin@acme.example\r\n"), std::string::npos) << eml;
    EXPECT_NE(eml.find("Subject: Error from ZARURAZOZI\r\n"), std::string::npos) << eml;
    // The blank line ends the headers. The three body lines follow, each ended by CRLF.
    EXPECT_NE(eml.find("\r\n\r\nServer: SERVER01\r\nError: 1028\r\nMessage: it went wrong\r\n"),
              std::string::npos)
        << eml;
}

TEST_F(MailApi, LongBodySpansSeveralItemsAndComesOutWhole) {
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    MemoryGuard body;
    DWORD body_length = 0;
    ASSERT_EQ(MailCreateBodyItem(body.out(), &body_length), NOERROR);
    // Three appends of 65000 bytes make 195000 bytes, too much for one item. MailAddBodyItem has
    // to split them across at least three Body items.
    const std::string line(65000, 'a');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(MailAppendBodyItemLine(body.get(), &body_length, line.c_str(), WORD(line.size())),
                  NOERROR);
    }
    ASSERT_EQ(MailAddBodyItem(message.get(), body.get(), body_length, nullptr), NOERROR);
    int items = 0;
    BLOCKID item;
    WORD type = 0;
    DWORD length = 0;
    // Only the type and length are read; the value pointer is null.
    STATUS s = NSFItemInfo(message.get(), "Body", 0, &item, &type, nullptr, &length);
    while (s == NOERROR) {
        ++items;
        EXPECT_EQ(type, TYPE_COMPOSITE);
        EXPECT_LE(length, 65535u);
        const BLOCKID previous = item;
        // Each lookup starts after the previous item, so the loop visits each Body item once.
        s = NSFItemInfoNext(message.get(), previous, "Body", 0, &item, &type, nullptr, &length);
    }
    EXPECT_GE(items, 3);

    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "ann@acme.example", 16);
    ASSERT_EQ(MailTransferMessageLocal(message.get()), NOERROR);
    message.reset();
    server::RouteReport report;
    ASSERT_EQ(server::RouteMailbox(&report), 1u);
    const std::string eml = ReadFile(report.delivered[0].file);
    // Over-long lines go out quoted-printable, soft breaks within 76 columns.
    EXPECT_NE(eml.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
    // getline splits at LF and keeps the CR. A soft break of 76 characters plus "=" plus CR gives
    // the limit of 78.
    std::istringstream lines(eml.substr(eml.find("\r\n\r\n")));
    for (std::string l; std::getline(lines, l);) {
        EXPECT_LE(l.size(), 78u);
    }
    // The text part holds every character (the HTML part holds them again).
    std::size_t as = 0;
    // Only text/plain parts are counted, so the total must be exactly 3 × 65000 = 195000.
    for (const mime::Part& part : mime::ParseMessage(eml).parts) {
        if (part.headers.find("Content-Type: text/plain") != std::string::npos) {
            as += std::size_t(std::count(part.content.begin(), part.content.end(), 'a'));
        }
    }
    EXPECT_EQ(as, 3 * line.size());
}

TEST_F(MailApi, BodyRefusesADamagedStream) {
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    MemoryGuard junk;
    ASSERT_EQ(OSMemAlloc(0, 8, junk.out()), NOERROR);
    std::memset(OSLockObject(junk.get()), 0xFF, 8);
    // Eight 0xFF bytes are not a valid body stream, so the call reports a damaged stream.
    EXPECT_EQ(MailAddBodyItem(message.get(), junk.get(), 8, nullptr), ERR_ODS);
    // A length of 9 is more than the 8-byte handle holds, which is a bad argument rather than a
    // damaged stream.
    EXPECT_EQ(MailAddBodyItem(message.get(), junk.get(), 9, nullptr), ERR_BAD_PARAM);
    // Neither refusal leaves a Body item behind (4 is the name's length).
    EXPECT_FALSE(NSFItemIsPresent(message.get(), "Body", 4));
}

}  // namespace
}  // namespace zodo::test
