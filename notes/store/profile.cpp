// Profile documents.
#include <algorithm>
#include <cstring>

#include "notes/store/memory.h"
#include "notes/store/note.h"
#include "platform/nsf_note.h"
#include "platform/profile.h"
#include "platform/status.h"
#include "platform/time.h"

namespace notes {

namespace {

// A null pointer gives empty text. A length of zero means the text is NUL-terminated and is
// measured to its end; any other length takes exactly that many bytes, so "abc" with length 2
// gives "ab".
std::string_view Text(const char* text, WORD length) {
    if (text == nullptr) {
        return {};
    }
    return length == 0 ? std::string_view(text) : std::string_view(text, length);
}

// The key a profile is stored under: both names folded, NUL can't occur
// in either so \x01 separates them.
std::string ProfileKey(std::string_view profile, std::string_view user) {
    // Each byte is folded with tolower, so profile "Setup" with user "Ann" and profile "SETUP"
    // with user "ann" both give the key "setup\x01ann". An empty user gives "setup\x01".
    std::string key;
    for (char c : profile)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += '\x01';
    for (char c : user)
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Reads the profile note into `note`; ERR_NOTE_NOT_FOUND when absent.
STATUS LoadProfile(store::Database& db, const std::string& key, store::Note* note) {
    // The connection mutex stays held until return, so it covers the LoadNote call as well as the
    // lookup.
    std::lock_guard lock(db.conn.mutex());
    store::Stmt find = db.conn.Prepare("SELECT id FROM notes WHERE profile = ?1");
    if (!find.ok()) {
        return ERR_DB_IO;
    }
    // Only the first matching row is used. SQLITE_DONE on the first step means no row, which
    // becomes ERR_NOTE_NOT_FOUND so callers can create the profile; any other code goes through
    // StatusFromSqlite.
    const int rc = find.Bind(1, key).Step();
    if (rc != SQLITE_ROW) {
        return rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : store::StatusFromSqlite(rc);
    }
    const NOTEID id = static_cast<NOTEID>(find.Int(0));
    // The lookup is reset here instead of when `find` leaves scope, because LoadNote runs before
    // that happens.
    sqlite3_reset(find.get());
    return store::LoadNote(db, id, note);
}

// The modification time is stamped before the write, so it is stored with the note. If WriteNote
// fails, the id saved beforehand is put back, so the in-memory note matches the rolled-back
// database.
STATUS WriteProfile(store::Note& note) {
    store::Database& db = *note.db;
    OSCurrentTIMEDATE(&note.modified);
    std::lock_guard lock(db.conn.mutex());
    STATUS status = db.conn.Begin();
    if (status != NOERROR) {
        return status;
    }
    const NOTEID old_id = note.id;
    status = store::WriteNote(db, note);
    if (status != NOERROR) {
        db.conn.Rollback();
        note.id = old_id;
        return status;
    }
    // If the caller already has a transaction open on this connection, Begin and Commit only count
    // nesting, and the note commits with the outer transaction.
    return db.conn.Commit();
}

}  // namespace

// The handle is to the stored profile note, or to a new unsaved note that carries the key and both
// name items. Nothing reaches the database until NSFProfileUpdate or NSFProfileSetField writes it.
// An unknown database handle is reported before any bad parameter.
STATUS NSFProfileOpen(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                      WORD user_length, NOTEHANDLE* handle) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view name = Text(profile, profile_length);
    if (handle == nullptr || name.empty()) {
        return ERR_BAD_PARAM;
    }
    auto note = std::make_shared<store::Note>();
    note->db = database;
    note->db_handle = db;
    const std::string key = ProfileKey(name, Text(user, user_length));
    STATUS status = LoadProfile(*database, key, note.get());
    // A missing profile is not an error: it becomes a fresh note with a new UNID and creation
    // time.
    if (status == ERR_NOTE_NOT_FOUND) {
        note->unid = store::NewUnid();
        note->profile = key;
        OSCurrentTIMEDATE(&note->created);
        // The names as given: the key keeps them only folded.
        note->Append("$ProfileName", ITEM_SUMMARY, MakeTextValue(name));
        note->Append("$ProfileUser", ITEM_SUMMARY, MakeTextValue(Text(user, user_length)));
        status = NOERROR;
    }
    if (status != NOERROR) {
        return status;
    }
    *handle = store::RegisterNote(std::move(note));
    return NOERROR;
}

// A note with no profile key becomes a profile under the given key. A note already bound to a key
// can only be written under the same folded key: one opened as ("Setup","Ann") may be updated as
// ("SETUP","ann") but not as ("Setup","Bob").
STATUS NSFProfileUpdate(NOTEHANDLE handle, const char* profile, WORD profile_length,
                        const char* user, WORD user_length) {
    auto note = store::FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view name = Text(profile, profile_length);
    if (name.empty()) {
        return ERR_BAD_PARAM;
    }
    const std::string key = ProfileKey(name, Text(user, user_length));
    if (!note->profile.empty() && note->profile != key) {
        return ERR_BAD_PARAM;
    }
    note->profile = key;
    return WriteProfile(*note);
}

// Field names are 1 to 255 bytes. A null value is accepted only with length 0, which stores just
// the type word. Any item of the same name is replaced, not duplicated.
STATUS NSFProfileSetField(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                          WORD user_length, const char* field, WORD field_length, WORD type,
                          const void* value, DWORD value_length) {
    const std::string_view field_name = Text(field, field_length);
    if (field_name.empty() || field_name.size() > 255 || (value == nullptr && value_length != 0)) {
        return ERR_BAD_PARAM;
    }
    NOTEHANDLE handle = NOTEHANDLE::Null;
    STATUS status = NSFProfileOpen(db, profile, profile_length, user, user_length, &handle);
    if (status != NOERROR) {
        return status;
    }
    auto note = store::FindNote(handle);
    RawValue raw;
    value_detail::PutWord(raw, type);
    value_detail::PutBytes(raw, value, value_length);
    note->Remove(field_name);
    note->Append(field_name, ITEM_SUMMARY, std::move(raw));
    status = WriteProfile(*note);
    // The handle is closed whether or not the write succeeded, and the write's status is returned.
    NSFNoteClose(handle);
    return status;
}

// The profile is loaded into a local note with no handle registered. Each output pointer may be
// null and is then skipped. The reported length counts the whole stored value, including the type
// word that NSFProfileSetField puts in front.
STATUS NSFProfileGetField(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                          WORD user_length, const char* field, WORD field_length, WORD* type,
                          BLOCKID* value, DWORD* value_length) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    const std::string_view name = Text(profile, profile_length);
    const std::string_view field_name = Text(field, field_length);
    if (name.empty() || field_name.empty()) {
        return ERR_BAD_PARAM;
    }
    store::Note note;
    STATUS status = LoadProfile(*database, ProfileKey(name, Text(user, user_length)), &note);
    if (status != NOERROR) {
        return status;
    }
    // Find gives a negative index when no item has that name.
    const int index = note.Find(field_name);
    if (index < 0) {
        return ERR_ITEM_NOT_FOUND;
    }
    const RawValue& raw = note.items[index]->value;
    if (type != nullptr) {
        *type = ValueType(raw.data(), raw.size());
    }
    if (value_length != nullptr) {
        *value_length = static_cast<DWORD>(raw.size());
    }
    if (value != nullptr) {
        *value = BLOCKID{store::NewBuffer(raw), 0};
    }
    return NOERROR;
}

}  // namespace notes
