/*
 * Exercises the note store through the platform API on the fixture's test.nsf database, whose
 * notes live in SQLite. A note gets a UNID at creation but keeps note ID 0 until its first
 * NSFNoteUpdate, and can then be reopened by ID or by UNID. Changes made through an open handle
 * reach the database only on update. Deletion leaves a stub that reports ERR_NOTE_DELETED,
 * distinct from ERR_NOTE_NOT_FOUND for IDs never used, and a mailbox purges its old stubs. Other
 * tests cover signing flags, response lists, UNIDs after fork, closed handles, and reading a
 * note's time and class without opening it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/time.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

TEST_F(StoreTest, NoteRoundTripKeepsIdUnidClassAndFlags) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    NOTE_INFO created;
    ASSERT_EQ(NSFNoteGetInfo(note.get(), &created), NOERROR);
    EXPECT_EQ(created.NoteID, 0u);
    EXPECT_FALSE(created.Unid == UNID{});
    NSFNoteSetFlags(note.get(), NOTE_FLAG_CANONICAL | NOTE_FLAG_SIGNED);
    NSFItemSetText(note.get(), "Subject", "Hello", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    NOTE_INFO stored;
    NSFNoteGetInfo(note.get(), &stored);
    EXPECT_NE(stored.NoteID, 0u);
    EXPECT_EQ(stored.Unid, created.Unid);

    NoteGuard again;
    ASSERT_EQ(NSFNoteOpen(db_.get(), stored.NoteID, 0, again.out()), NOERROR);
    NOTE_INFO read;
    NSFNoteGetInfo(again.get(), &read);
    EXPECT_EQ(read.NoteID, stored.NoteID);
    EXPECT_EQ(read.Unid, created.Unid);
    // A note created by NSFNoteCreate with no class set reads back as NOTE_CLASS_DATA.
    EXPECT_EQ(read.Class, NOTE_CLASS_DATA);
    EXPECT_EQ(read.Flags, NOTE_FLAG_CANONICAL | NOTE_FLAG_SIGNED);
    // Modified survives reopening, so the stored time is exactly the one the update reported.
    EXPECT_EQ(read.Modified, stored.Modified);
    char subject[32];
    // The lower-case name finds Subject, so item names match without regard to case. The return
    // value is the text length, 5.
    EXPECT_EQ(NSFItemGetText(again.get(), "subject", subject, sizeof subject), 5);
    EXPECT_STREQ(subject, "Hello");

    NoteGuard by_unid;
    ASSERT_EQ(NSFNoteOpenByUNID(db_.get(), &created.Unid, 0, by_unid.out()), NOERROR);
    NSFNoteGetInfo(by_unid.get(), &read);
    EXPECT_EQ(read.NoteID, stored.NoteID);
}

TEST_F(StoreTest, UpdateReplacesItemsInOneWrite) {
    const NOTEID id = MakeDocument("Memo", {{"A", "1"}, {"B", "2"}});
    {
        NoteGuard note;
        ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
        // The delete and the new item change only the open copy. The reopened note below shows
        // both took effect through the single update.
        ASSERT_EQ(NSFItemDelete(note.get(), "A", 0), NOERROR);
        NSFItemSetText(note.get(), "C", "3", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    NoteGuard note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "A", 0));
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "B", 0));
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "C", 0));
}

TEST_F(StoreTest, OpenMissingAndDeletedNotes) {
    NoteGuard note;
    // 4711 was never used in the fresh fixture database, so it is not found rather than deleted.
    EXPECT_EQ(NSFNoteOpen(db_.get(), 4711, 0, note.out()), ERR_NOTE_NOT_FOUND);
    const NOTEID id = MakeDocument("Memo");
    NoteGuard open;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, open.out()), NOERROR);
    ASSERT_EQ(NSFNoteDelete(db_.get(), id, 0), NOERROR);
    // Deleting leaves a stub, so both opening and deleting again report ERR_NOTE_DELETED.
    EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteDelete(db_.get(), id, 0), ERR_NOTE_DELETED);
    // The copy still open can't bring it back.
    EXPECT_EQ(NSFNoteUpdate(open.get(), 0), ERR_NOTE_DELETED);
    EXPECT_EQ(NSFNoteDelete(db_.get(), 9999, 0), ERR_NOTE_NOT_FOUND);
}

// A mailbox drops the stubs of messages taken out more than an hour ago
// (it would grow by one for every message otherwise); other databases keep
// theirs, and the newest time of the database never goes back.
TEST_F(StoreTest, AMailboxForgetsOldDeletionStubs) {
    ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard mailbox;
    ASSERT_EQ(NSFDbOpen("mail.box", mailbox.out()), NOERROR);
    auto make = [](DBHANDLE db) {
        NoteGuard note;
        NSFNoteCreate(db, note.out());
        NSFItemSetText(note.get(), "Form", "Memo", MAXWORD);
        NSFNoteUpdate(note.get(), 0);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    };
    std::vector<NOTEID> old_mail, old_docs;
    // Each round makes and deletes one note in each database, leaving three stubs in each.
    for (int i = 0; i < 3; ++i) {
        old_mail.push_back(make(mailbox.get()));
        old_docs.push_back(make(db_.get()));
        ASSERT_EQ(NSFNoteDelete(mailbox.get(), old_mail.back(), 0), NOERROR);
        ASSERT_EQ(NSFNoteDelete(db_.get(), old_docs.back(), 0), NOERROR);
    }
    // Two hours pass for those stubs.
    for (const char* file : {"mail.box", "test.nsf"}) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((scratch_.path() / file).c_str(), &raw), SQLITE_OK);
        // Editing SQLite directly backdates only the deleted rows. 720000 hundredths of a second
        // is 7200 seconds, two hours, which is past the one-hour limit.
        sqlite3_exec(raw, "UPDATE notes SET modified = modified - 720000 WHERE deleted = 1",
                     nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    // recent is deleted at once, so its stub is fresh when the checks run. kept is deleted only
    // after before has been read.
    const NOTEID kept = make(mailbox.get());
    const NOTEID recent = make(mailbox.get());
    ASSERT_EQ(NSFNoteDelete(mailbox.get(), recent, 0), NOERROR);
    TIMEDATE before;
    ASSERT_EQ(NSFDbModifiedTime(mailbox.get(), &before, nullptr), NOERROR);
    // This deletion is a mailbox write after the backdating; by the checks below, the old mailbox
    // stubs are gone.
    ASSERT_EQ(NSFNoteDelete(mailbox.get(), kept, 0), NOERROR);

    NoteGuard note;
    for (NOTEID id : old_mail) {
        EXPECT_EQ(NSFNoteOpen(mailbox.get(), id, 0, note.out()), ERR_NOTE_NOT_FOUND) << id;
    }
    // A stub under an hour old stays.
    EXPECT_EQ(NSFNoteOpen(mailbox.get(), recent, 0, note.out()), ERR_NOTE_DELETED);
    // test.nsf is not a mailbox, so its backdated stubs remain.
    for (NOTEID id : old_docs) {
        EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), ERR_NOTE_DELETED) << id;
    }
    TIMEDATE after;
    ASSERT_EQ(NSFDbModifiedTime(mailbox.get(), &after, nullptr), NOERROR);
    // Rows with older times were removed, yet the database time read afterwards is no earlier than
    // the one read before.
    EXPECT_GE(TimeDateCompare(&after, &before), 0);
    // New mail after the purge gets ids of its own.
    EXPECT_GT(make(mailbox.get()), recent);
}

TEST_F(StoreTest, SignedSealedAndUnsign) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    bool is_signed = true, is_sealed = true;
    // Both flags start true, so the call must actively clear them.
    NSFNoteIsSignedOrSealed(note.get(), &is_signed, &is_sealed);
    EXPECT_FALSE(is_signed);
    EXPECT_FALSE(is_sealed);
    const BYTE sig[] = {1, 2, 3};
    // Appending an item flagged ITEM_SIGN is enough for the note to report signed, before any note
    // flag is set.
    NSFItemAppend(note.get(), ITEM_SIGN, "$Signature", 0, TYPE_COMPOSITE, sig, sizeof sig);
    NSFNoteIsSignedOrSealed(note.get(), &is_signed, &is_sealed);
    EXPECT_TRUE(is_signed);
    NSFNoteSetFlags(note.get(), NOTE_FLAG_SIGNED | NOTE_FLAG_SEALED | NOTE_FLAG_CANONICAL);
    // Unsign drops the $Signature item and the SIGNED flag but leaves SEALED and CANONICAL.
    ASSERT_EQ(NSFNoteUnsign(note.get()), NOERROR);
    NSFNoteIsSignedOrSealed(note.get(), &is_signed, &is_sealed);
    EXPECT_FALSE(is_signed);
    EXPECT_TRUE(is_sealed);
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "$Signature", 0));
    NOTE_INFO info;
    NSFNoteGetInfo(note.get(), &info);
    EXPECT_EQ(info.Flags, NOTE_FLAG_SEALED | NOTE_FLAG_CANONICAL);
}

TEST_F(StoreTest, ResponsesOfAParent) {
    const NOTEID parent = MakeDocument("Config");
    const NOTEID other = MakeDocument("Config");
    NoteGuard parent_note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), parent, 0, parent_note.out()), NOERROR);
    NOTE_INFO parent_info;
    NSFNoteGetInfo(parent_note.get(), &parent_info);
    std::vector<NOTEID> children;
    for (int i = 0; i < 3; ++i) {
        NoteGuard child;
        NSFNoteCreate(db_.get(), child.out());
        NSFItemSetText(child.get(), "Form", "SubSig", MAXWORD);
        // The response names its parent by UNID, but after update NOTE_INFO.Parent holds the
        // parent's note ID.
        ASSERT_EQ(NSFNoteMakeResponse(child.get(), &parent_info.Unid), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(child.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(child.get(), &info);
        EXPECT_EQ(info.Parent, parent);
        children.push_back(info.NoteID);
    }
    DWORD count = 0;
    MemoryGuard table;
    // The table is a memory object: a DWORD count followed by one 4-byte NOTEID per response.
    ASSERT_EQ(NSFNoteGetResponses(db_.get(), parent, &count, table.out()), NOERROR);
    ASSERT_EQ(count, 3u);
    LockedObject ids(table.get());
    DWORD stored_count;
    // memcpy reads the fields without assuming the locked bytes are aligned.
    std::memcpy(&stored_count, ids.bytes(), 4);
    EXPECT_EQ(stored_count, 3u);
    for (DWORD i = 0; i < count; ++i) {
        NOTEID id;
        std::memcpy(&id, ids.bytes() + 4 + 4 * i, 4);
        // Responses come back in the order they were created.
        EXPECT_EQ(id, children[i]);
    }
    MemoryGuard none;
    // A parent with no responses gives a count of 0 and NOERROR.
    ASSERT_EQ(NSFNoteGetResponses(db_.get(), other, &count, none.out()), NOERROR);
    EXPECT_EQ(count, 0u);
    // A deleted response drops out.
    NSFNoteDelete(db_.get(), children[1], 0);
    MemoryGuard after;
    NSFNoteGetResponses(db_.get(), parent, &count, after.out());
    EXPECT_EQ(count, 2u);
}

TEST_F(StoreTest, AForkedChildMakesItsOwnUnids) {
    MakeDocument("Memo");  // seeds this thread's UNID source
    // The child starts with a copy of the parent's seeded UNID source. It opens its own handle on
    // test.nsf rather than using db_.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DatabaseGuard db;
        NoteGuard note;
        const bool ok = NSFDbOpen("test.nsf", db.out()) == NOERROR &&
                        NSFNoteCreate(db.get(), note.out()) == NOERROR &&
                        NSFNoteUpdate(note.get(), 0) == NOERROR;
        // _exit skips atexit handlers and static destructors, so the child does not run gtest's
        // teardown. The exit code carries the result.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    // The parent's own write after the child's must also succeed.
    EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
}

TEST_F(StoreTest, ClosedNoteHandleIsRefused) {
    // A raw handle rather than a guard, so it can be closed twice. After the first close every
    // later call gets ERR_INVALID_HANDLE, and NSFItemInfo does so even with null output pointers.
    NOTEHANDLE note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), &note), NOERROR);
    EXPECT_EQ(NSFNoteClose(note), NOERROR);
    EXPECT_EQ(NSFNoteClose(note), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFNoteUpdate(note, 0), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFItemSetText(note, "A", "b", MAXWORD), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFItemInfo(note, "A", 0, nullptr, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
}

}  // namespace

namespace {

// A note's last write and class without opening it; what a reader of an
// older copy compares with.
TEST_F(StoreTest, NoteInfoWithoutOpening) {
    const NOTEID id = MakeDocument("Person", {{"JobTitle", "Sales"}});
    TIMEDATE first;
    WORD note_class = 0;
    // Reads the time of the last write and the class from the database without opening the note.
    // The time must match the opened note's Modified.
    ASSERT_EQ(NSFDbGetNoteInfo(db_.get(), id, &first, &note_class), NOERROR);
    EXPECT_EQ(note_class, NOTE_CLASS_DATA);
    NoteGuard note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    NOTE_INFO info;
    NSFNoteGetInfo(note.get(), &info);
    EXPECT_EQ(info.Modified, first);

    // A later write moves the time on (the clock's hundredths tick first).
    TIMEDATE start;
    OSCurrentTIMEDATE(&start);
    TIMEDATE now = start;
    // Spins until the clock moves on. This keeps the update below out of the same hundredth as the
    // first write, so its time must differ.
    while (now == start) {
        OSCurrentTIMEDATE(&now);
    }
    NSFItemSetText(note.get(), "JobTitle", "Head of Sales", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    TIMEDATE second;
    // A null class pointer is accepted when only the time is wanted.
    ASSERT_EQ(NSFDbGetNoteInfo(db_.get(), id, &second, nullptr), NOERROR);
    EXPECT_NE(second, first);

    EXPECT_EQ(NSFDbGetNoteInfo(db_.get(), 4711, &second, nullptr), ERR_NOTE_NOT_FOUND);
    ASSERT_EQ(NSFNoteDelete(db_.get(), id, 0), NOERROR);
    // After deletion the stub answers ERR_NOTE_DELETED, as NSFNoteOpen does.
    EXPECT_EQ(NSFDbGetNoteInfo(db_.get(), id, &second, nullptr), ERR_NOTE_DELETED);
}

}  // namespace
