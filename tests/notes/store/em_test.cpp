// The store's Extension Manager notifications.
#include <gtest/gtest.h>

#include <vector>

#include "platform/em.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

// One record per notification, copied from the EMRECORD the handler receives. path is empty when
// PathName is null, and Handler sets had_handle by event kind.
struct Seen {
    WORD eid;
    WORD type;
    STATUS status;
    WORD update_flags;
    NOTEID note_id;
    std::string path;
    bool had_handle;
};

// A function-local static, so the plain-function Handler, which gets no context pointer, can reach
// it. SetUp clears it after registering.
std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}
// The status Handler gives back for mailbox updates. Every other event gets ERR_EM_CONTINUE.
STATUS g_answer = ERR_EM_CONTINUE;

// For a mailbox update with a note, adds an item so a test can check it was written with the note.
// For the two open events, had_handle records whether the open produced a handle, which it lacks
// after a failed open.
STATUS Handler(EMRECORD* r) {
    bool handle = false;
    if (r->EId == EM_NSFNOTEUPDATEMAILBOX && r->hNote != NOTEHANDLE::Null) {
        // The handler may change the note before it is written.
        NSFItemSetText(r->hNote, "LKeSigProcessed", "Y", MAXWORD);
        handle = true;
    }
    if (r->EId == EM_NSFNOTEOPEN) {
        handle = r->phNote != nullptr && *r->phNote != NOTEHANDLE::Null;
    }
    if (r->EId == EM_NSFDBOPENEXTENDED) {
        handle = r->phDB != nullptr && *r->phDB != DBHANDLE::Null;
    }
    Log().push_back({r->EId, r->NotificationType, r->Status, r->UpdateFlags, r->NoteID,
                     r->PathName != nullptr ? r->PathName : "", handle});
    return r->EId == EM_NSFNOTEUPDATEMAILBOX ? g_answer : ERR_EM_CONTINUE;
}

class EmTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, false), NOERROR);
        RECURSIONID id;
        ASSERT_EQ(EMCreateRecursionID(&id), NOERROR);
        // The mailbox update is hooked before the write so Handler can change or refuse it. The
        // two opens are hooked after, when their status and handle are known.
        for (auto [eid, flags] : {std::pair{EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE},
                                  std::pair{EM_NSFNOTEOPEN, EM_REG_AFTER},
                                  std::pair{EM_NSFDBOPENEXTENDED, EM_REG_AFTER}}) {
            HEMREGISTRATION registration;
            ASSERT_EQ(EMRegister(eid, flags, Handler, id, &registration), NOERROR);
            registrations_.push_back(registration);
        }
        // Cleared after registering, so each test starts with an empty log and the default answer.
        Log().clear();
        g_answer = ERR_EM_CONTINUE;
    }
    void TearDown() override {
        for (auto r : registrations_) {
            EMDeregister(r);
        }
    }
    std::vector<HEMREGISTRATION> registrations_;
};

TEST_F(EmTest, MailboxUpdatesRunTheHookBeforeTheWrite) {
    DatabaseGuard box;
    ASSERT_EQ(NSFDbOpen("mail.box", box.out()), NOERROR);
    // Opening mail.box raises exactly one notification: the after-open, with the path and a
    // handle.
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].eid, EM_NSFDBOPENEXTENDED);
    EXPECT_EQ(Log()[0].path, "mail.box");
    EXPECT_TRUE(Log()[0].had_handle);
    Log().clear();

    NoteGuard mail;
    NSFNoteCreate(box.get(), mail.out());
    NSFItemSetText(mail.get(), "Subject", "hi", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(mail.get(), 0), NOERROR);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].eid, EM_NSFNOTEUPDATEMAILBOX);
    EXPECT_EQ(Log()[0].type, EM_BEFORE);
    EXPECT_TRUE(Log()[0].had_handle);
    NOTE_INFO info;
    NSFNoteGetInfo(mail.get(), &info);
    Log().clear();

    NoteGuard stored;
    // Opening the stored note raises one after-open notification carrying its id.
    ASSERT_EQ(NSFNoteOpen(box.get(), info.NoteID, 0x02000000, stored.out()), NOERROR);
    // What the handler added was written with the note.
    EXPECT_TRUE(NSFItemIsPresent(stored.get(), "LKeSigProcessed", 0));
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].eid, EM_NSFNOTEOPEN);
    EXPECT_EQ(Log()[0].type, EM_AFTER);
    EXPECT_EQ(Log()[0].note_id, info.NoteID);
    EXPECT_TRUE(Log()[0].had_handle);
    Log().clear();

    // A refusal ends the update with the handler's status.
    g_answer = ERR_BAD_PARAM;
    NoteGuard refused;
    NSFNoteCreate(box.get(), refused.out());
    // The refused update writes nothing, so the note keeps id 0.
    EXPECT_EQ(NSFNoteUpdate(refused.get(), 0), ERR_BAD_PARAM);
    NSFNoteGetInfo(refused.get(), &info);
    EXPECT_EQ(info.NoteID, 0u);
    g_answer = ERR_EM_CONTINUE;
    Log().clear();

    // Deleting in mail.box raises the mailbox hook too, with UPDATE_DELETED among the update
    // flags.
    ASSERT_EQ(NSFNoteDelete(box.get(), 1, 0), NOERROR);
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_EQ(Log()[0].update_flags & UPDATE_DELETED, UPDATE_DELETED);
}

TEST_F(EmTest, OtherDatabasesDoNotRaiseTheMailboxHookAndFailuresCarryTheirStatus) {
    NoteGuard note;
    NSFNoteCreate(db_.get(), note.out());
    ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    // Creating and updating a note outside mail.box raises no notification at all.
    EXPECT_TRUE(Log().empty());
    NoteGuard missing;
    EXPECT_EQ(NSFNoteOpen(db_.get(), 999, 0, missing.out()), ERR_NOTE_NOT_FOUND);
    ASSERT_EQ(Log().size(), 1u);
    // The after-open hook runs for a failed open too, with the failure as its status and no
    // handle.
    EXPECT_EQ(Log()[0].status, ERR_NOTE_NOT_FOUND);
    EXPECT_FALSE(Log()[0].had_handle);
    DBHANDLE db;
    EXPECT_EQ(NSFDbOpen("nothere.nsf", &db), ERR_NOEXIST);
    EXPECT_EQ(Log().back().eid, EM_NSFDBOPENEXTENDED);
    EXPECT_EQ(Log().back().status, ERR_NOEXIST);
}

}  // namespace
