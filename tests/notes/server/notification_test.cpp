// The mailbox notifications from the add-in's side: what a registered
// handler sees when mail is stored in, deleted from and opened in mail.box,
// that its changes are stored, and that its own deposits don't re-enter it.
#include <atomic>

#include "tests/notes/server/mailbox_fixture.h"

namespace zodo::test {
namespace {

using namespace notes;

std::atomic<int> stamp_calls{0};

// Like the add-in's hook: looks at the note before it is written and
// changes it.
STATUS StampsNote(EMRECORD* r) {
    MailboxTest::Record(r);
    ++stamp_calls;
    if ((r->UpdateFlags & UPDATE_DELETED) == 0 && r->hNote != NOTEHANDLE::Null) {
        NOTE_INFO info;
        NSFNoteGetInfo(r->hNote, &info);
        // Not yet written: a new note has no id until the update.
        NSFItemSetText(r->hNote, "SeenNoteId", std::to_string(info.NoteID).c_str(), MAXWORD);
        NSFItemSetText(r->hNote, "Subject", "stamped", MAXWORD);
    }
    return ERR_EM_CONTINUE;
}

STATUS Refuses(EMRECORD* r) {
    MailboxTest::Record(r);
    return ERR_NOTE_NOT_FOUND;
}

// Sends an error mail from inside the hook, as the add-in's logging does.
STATUS DepositsMail(EMRECORD* r) {
    MailboxTest::Record(r);
    DatabaseGuard file;
    NoteGuard message;
    if (MailOpenMessageFile(nullptr, file.out()) != NOERROR ||
        MailCreateMessage(file.get(), message.out()) != NOERROR) {
        return ERR_EM_CONTINUE;
    }
    MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, "Error from ZARURAZOZI", 21);
    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "admin@acme.example", 18);
    MailTransferMessageLocal(message.get());
    return ERR_EM_CONTINUE;
}

using MailboxNotification = MailboxTest;

TEST_F(MailboxNotification, HandlerSeesTheNoteBeforeItIsWrittenAndItsChangeIsStored) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, StampsNote);
    const NOTEID id = StoreNote(MAILBOX_NAME, "original");

    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].when, EM_BEFORE);
    EXPECT_EQ(log[0].update_flags & UPDATE_DELETED, 0);
    EXPECT_TRUE(log[0].has_note);
    EXPECT_EQ(log[0].subject, "original");
    EXPECT_EQ(MailboxText(id, "Subject"), "stamped");
    EXPECT_EQ(MailboxText(id, "SeenNoteId"), "0");
}

TEST_F(MailboxNotification, OnlyMailboxUpdatesAreNotified) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, StampsNote);
    StoreNote("mail/ann.nsf", "not mail");
    StoreNote("other.nsf", "not mail");
    EXPECT_TRUE(Logged().empty());
}

TEST_F(MailboxNotification, DeletionCarriesTheDeleteFlag) {
    const NOTEID id = StoreNote(MAILBOX_NAME, "to delete");
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, StampsNote);
    DatabaseGuard db;
    ASSERT_EQ(NSFDbOpen(MAILBOX_NAME, db.out()), NOERROR);
    ASSERT_EQ(NSFNoteDelete(db.get(), id, 0), NOERROR);

    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].update_flags & UPDATE_DELETED, UPDATE_DELETED);
    EXPECT_EQ(log[0].note_id, id);
    EXPECT_TRUE(MailboxIds().empty());
}

TEST_F(MailboxNotification, RefusalKeepsTheNoteOut) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Refuses);
    DatabaseGuard file;
    NoteGuard message;
    ASSERT_EQ(MailOpenMessageFile(nullptr, file.out()), NOERROR);
    ASSERT_EQ(MailCreateMessage(file.get(), message.out()), NOERROR);
    MailAddHeaderItem(message.get(), MAIL_RECIPIENTS_ITEM, "ann@acme.example", 16);
    EXPECT_EQ(MailTransferMessageLocal(message.get()), ERR_NOTE_NOT_FOUND);
    EXPECT_TRUE(MailboxIds().empty());
}

TEST_F(MailboxNotification, OpeningMailRaisesNoteOpenAfter) {
    const NOTEID id = StoreNote(MAILBOX_NAME, "opened");
    Register(EM_NSFNOTEOPEN, EM_REG_AFTER, MailboxTest::RecordsOnly);
    DatabaseGuard db;
    NoteGuard note;
    ASSERT_EQ(NSFDbOpen(MAILBOX_NAME, db.out()), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), NOERROR);

    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].eid, EM_NSFNOTEOPEN);
    EXPECT_EQ(log[0].when, EM_AFTER);
    EXPECT_EQ(log[0].note_id, id);
    EXPECT_TRUE(log[0].has_note);
    EXPECT_EQ(log[0].subject, "opened");
}

TEST_F(MailboxNotification, HandlerDepositingMailDoesNotReenterItself) {
    RECURSIONID id = 0;
    ASSERT_EQ(EMCreateRecursionID(&id), NOERROR);
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, DepositsMail, id);
    StoreNote(MAILBOX_NAME, "user mail");

    const auto log = Logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].subject, "user mail");
    const auto ids = MailboxIds();
    ASSERT_EQ(ids.size(), 2u);  // the error mail went in without the hook
    EXPECT_EQ(MailboxText(ids[0], "Subject"), "Error from ZARURAZOZI");
    EXPECT_EQ(MailboxText(ids[1], "Subject"), "user mail");
}

}  // namespace
}  // namespace zodo::test
