/*
 * Implements the MailboxTest helpers. Record turns an Extension Manager record into a Seen entry
 * and appends it to the shared log under the shared mutex. RecordsOnly wraps Record as a handler
 * that lets the operation continue. MailboxIds reads note ids from mail.box through SQL on the
 * store's notes table, so no note is opened and no open notification is raised. MailboxText opens
 * one note and reads one text item from it.
 */
#include "tests/notes/server/mailbox_fixture.h"

#include "notes/store/database.h"

namespace zodo::test {

void MailboxTest::Record(const notes::EMRECORD* r) {
    Seen seen{r->EId, r->NotificationType, r->UpdateFlags, r->NoteID, false, {}};
    notes::NOTEHANDLE note = r->hNote;
    // Some records carry a pointer to a note handle instead of the handle itself. A non-null hNote
    // takes precedence.
    if (note == notes::NOTEHANDLE::Null && r->phNote != nullptr) {
        note = *r->phNote;
    }
    if (note != notes::NOTEHANDLE::Null) {
        char subject[256] = {};
        // The buffer starts zeroed, so a note without a Subject records an empty string.
        notes::NSFItemGetText(note, "Subject", subject, sizeof subject);
        seen.has_note = true;
        seen.subject = subject;
    }
    // Only the push runs under the lock. The note read above runs unlocked.
    std::lock_guard lock(Mutex());
    Log().push_back(seen);
}

std::vector<notes::NOTEID> MailboxTest::MailboxIds() {
    std::vector<notes::NOTEID> ids;
    notes::DatabaseGuard db;
    // When mail.box cannot be opened, the result is an empty list rather than a failure.
    if (notes::NSFDbOpen(notes::MAILBOX_NAME, db.out()) != notes::NOERROR) {
        return ids;
    }
    auto database = notes::store::FindDatabase(db.get());
    // The connection's mutex stays held for the whole prepare-and-step loop.
    std::lock_guard lock(database->conn.mutex());
    notes::store::Stmt stmt =
        database->conn.Prepare("SELECT id FROM notes WHERE deleted = 0 ORDER BY id");
    while (stmt.ok() && stmt.Step() == SQLITE_ROW) {
        ids.push_back(static_cast<notes::NOTEID>(stmt.Int(0)));
    }
    return ids;
}

std::string MailboxTest::MailboxText(notes::NOTEID id, const char* item) {
    notes::DatabaseGuard db;
    notes::NoteGuard note;
    char text[1024] = {};
    // If the database or the note fails to open, the zeroed buffer makes the result empty.
    if (notes::NSFDbOpen(notes::MAILBOX_NAME, db.out()) == notes::NOERROR &&
        notes::NSFNoteOpen(db.get(), id, 0, note.out()) == notes::NOERROR) {
        notes::NSFItemGetText(note.get(), item, text, sizeof text);
    }
    return text;
}

notes::STATUS MailboxTest::RecordsOnly(notes::EMRECORD* r) {
    Record(r);
    // ERR_EM_CONTINUE lets the notified operation go ahead unchanged.
    return notes::ERR_EM_CONTINUE;
}

}  // namespace zodo::test
