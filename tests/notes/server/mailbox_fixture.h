// What the mailbox tests share: a scratch data directory, handlers that
// record what the Extension Manager hands them, and helpers that build and
// read mail the way the add-in does.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/em.h"
#include "platform/guards.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {

// One notification as a handler saw it.
struct Seen {
    notes::WORD eid = 0;
    notes::WORD when = 0;
    notes::WORD update_flags = 0;
    notes::NOTEID note_id = 0;
    bool has_note = false;
    std::string subject;  // the note's Subject when a note came along
};

class MailboxTest : public ::testing::Test {
  public:
    // Records the notification; usable inside handlers.
    static void Record(const notes::EMRECORD* r);
    // A handler that only records and lets the operation go on.
    static notes::STATUS RecordsOnly(notes::EMRECORD* r);

  protected:
    MailboxTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    ~MailboxTest() override {
        for (notes::HEMREGISTRATION r : registrations_) {
            notes::EMDeregister(r);
        }
        std::lock_guard lock(Mutex());
        Log().clear();
    }

    void Register(notes::WORD eid, notes::DWORD flags, notes::EMHANDLER handler,
                  notes::RECURSIONID id = 0) {
        notes::HEMREGISTRATION r = 0;
        ASSERT_EQ(notes::EMRegister(eid, flags, handler, id, &r), notes::NOERROR);
        registrations_.push_back(r);
    }

    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<Seen>& Log() {
        static std::vector<Seen> log;
        return log;
    }
    static std::vector<Seen> Logged() {
        std::lock_guard lock(Mutex());
        return Log();
    }
    const std::filesystem::path& dir() const { return scratch_.path(); }

    // Stores a note with that Subject and a recipient in `path`; its id.
    static notes::NOTEID StoreNote(const char* path, const std::string& subject) {
        notes::DatabaseGuard db;
        notes::STATUS s = notes::NSFDbOpen(path, db.out());
        if (notes::ERR(s) == notes::ERR_NOEXIST) {
            EXPECT_EQ(notes::NSFDbCreate(path, notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
            s = notes::NSFDbOpen(path, db.out());
        }
        EXPECT_EQ(s, notes::NOERROR);
        notes::NoteGuard note;
        EXPECT_EQ(notes::NSFNoteCreate(db.get(), note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "Subject", subject.c_str(), notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "Recipients", "ann@acme.example", notes::MAXWORD);
        EXPECT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }

    // The documents in mail.box, in note-id order (read without opening
    // them, so no notification is raised).
    static std::vector<notes::NOTEID> MailboxIds();
    // A text item of a note of mail.box (opens it).
    static std::string MailboxText(notes::NOTEID id, const char* item);

  private:
    ScratchDir scratch_;
    std::vector<notes::HEMREGISTRATION> registrations_;
};

}  // namespace zodo::test
