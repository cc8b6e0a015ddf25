// Notes: create, open, update, close, delete, information, responses.
#include "notes/store/note.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "notes/core/em_dispatch.h"
#include "notes/core/handle_table.h"
#include "notes/store/memory.h"
#include "notes/store/views/view_index.h"
#include "platform/em.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"

namespace notes::store {

namespace {

HandleTable<Note>& Notes() {
    static HandleTable<Note> table;
    return table;
}

std::string UnidBytes(const UNID& unid) {
    std::string bytes(16, '\0');
    std::memcpy(bytes.data(), unid.words, 16);
    return bytes;
}

UNID UnidFromBytes(std::string_view bytes) {
    UNID unid;
    if (bytes.size() == 16) {
        std::memcpy(unid.words, bytes.data(), 16);
    }
    return unid;
}

// Writes the design-name rows of a design note.
STATUS WriteDesignNames(Database& db, const Note& note) {
    Stmt del = db.conn.Prepare("DELETE FROM design_names WHERE note = ?1");
    if (!del.ok() || del.Bind(1, note.id).Step() != SQLITE_DONE) {
        return ERR_DB_IO;
    }
    if (note.note_class == NOTE_CLASS_DATA || !note.profile.empty()) {
        return NOERROR;
    }
    const int title = note.Find("$TITLE");
    std::vector<std::string> titles;
    if (title >= 0) {
        const RawValue& v = note.items[title]->value;
        ReadTextListValue(v.data(), v.size(), &titles);
    }
    Stmt ins =
        db.conn.Prepare("INSERT OR IGNORE INTO design_names(class, name, note) VALUES(?1, ?2, ?3)");
    if (!ins.ok()) {
        return ERR_DB_IO;
    }
    for (const std::string& entry : titles) {
        std::string_view rest = entry;
        while (true) {
            const auto bar = rest.find('|');
            std::string_view alias = rest.substr(0, bar);
            while (!alias.empty() && alias.front() == ' ')
                alias.remove_prefix(1);
            while (!alias.empty() && alias.back() == ' ')
                alias.remove_suffix(1);
            if (!alias.empty()) {
                ins.Bind(1, std::int64_t{note.note_class}).Bind(2, alias).Bind(3, note.id);
                if (ins.Step() != SQLITE_DONE) {
                    return ERR_DB_IO;
                }
                sqlite3_reset(ins.get());
            }
            if (bar == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(bar + 1);
        }
    }
    return note.note_class == NOTE_CLASS_VIEW ? BumpDesignGeneration(db) : NOERROR;
}

}  // namespace

// Item names compare in ASCII letter case only (what std::tolower does in
// the C locale the process keeps), without a library call per byte: every
// item read looks through a note's names.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

int Note::Find(std::string_view name, std::size_t from) const {
    for (std::size_t i = from; i < items.size(); ++i) {
        if (SameName(items[i]->name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Note::FindSerial(DWORD serial) const {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->serial == serial) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Note::Append(std::string_view name, WORD item_flags, RawValue value) {
    auto item = std::make_unique<Item>();
    item->serial = next_serial++;
    item->name = std::string(name);
    item->flags = item_flags;
    item->value = std::move(value);
    items.push_back(std::move(item));
}

int Note::Remove(std::string_view name) {
    const auto before = items.size();
    std::erase_if(items,
                  [&](const std::unique_ptr<Item>& item) { return SameName(item->name, name); });
    return static_cast<int>(before - items.size());
}

std::shared_ptr<Note> FindNote(NOTEHANDLE note) {
    return Notes().Get(static_cast<std::uint32_t>(note));
}

NOTEHANDLE RegisterNote(std::shared_ptr<Note> note) {
    Note* raw = note.get();
    const auto handle = static_cast<NOTEHANDLE>(Notes().Add(std::move(note)));
    raw->handle = handle;
    raw->pool = NewNotePool(handle);
    return handle;
}

void UnregisterNote(NOTEHANDLE handle) {
    auto note = Notes().Remove(static_cast<std::uint32_t>(handle));
    if (note) {
        DropNotePool(note->pool);
    }
}

void* LockItemBlock(NOTEHANDLE handle, DWORD offset) {
    auto note = FindNote(handle);
    if (!note || offset % 2 == 0) {
        return nullptr;
    }
    const int index = note->FindSerial(offset / 2);
    if (index < 0) {
        return nullptr;
    }
    RawValue& value = note->items[index]->value;
    return value.data();
}

UNID NewUnid() {
    // Seeded per thread and again after a fork: a child must not repeat
    // its parent's sequence.
    thread_local pid_t seeded_for = 0;
    thread_local std::mt19937_64 engine;
    if (seeded_for != ::getpid()) {
        seeded_for = ::getpid();
        std::random_device device;
        std::seed_seq seed{
            device(), device(), static_cast<unsigned>(seeded_for),
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        engine.seed(seed);
    }
    UNID unid;
    const std::uint64_t a = engine();
    const std::uint64_t b = engine();
    unid.words[0] = static_cast<DWORD>(a);
    unid.words[1] = static_cast<DWORD>(a >> 32);
    unid.words[2] = static_cast<DWORD>(b);
    unid.words[3] = static_cast<DWORD>(b >> 32);
    return unid;
}

STATUS LoadNote(Database& db, NOTEID id, Note* note) {
    Stmt head = db.conn.Prepare(
        "SELECT unid, class, flags, created, modified, profile, deleted FROM notes WHERE id = ?1");
    if (!head.ok()) {
        return ERR_DB_IO;
    }
    const int rc = head.Bind(1, id).Step();
    if (rc == SQLITE_DONE) {
        return ERR_NOTE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc);
    }
    if (head.Int(6) != 0) {
        return ERR_NOTE_DELETED;
    }
    note->id = id;
    note->unid = UnidFromBytes(head.Blob(0));
    note->note_class = static_cast<WORD>(head.Int(1));
    note->flags = static_cast<WORD>(head.Int(2));
    note->created = IntToTime(head.Int(3));
    note->modified = IntToTime(head.Int(4));
    note->profile = std::string(head.Text(5));
    Stmt items =
        db.conn.Prepare("SELECT name, flags, value FROM items WHERE note = ?1 ORDER BY seq");
    if (!items.ok()) {
        return ERR_DB_IO;
    }
    items.Bind(1, id);
    int step;
    while ((step = items.Step()) == SQLITE_ROW) {
        const std::string_view value = items.Blob(2);
        note->Append(items.Text(0), static_cast<WORD>(items.Int(1)),
                     RawValue(value.begin(), value.end()));
    }
    return step == SQLITE_DONE ? NOERROR : StatusFromSqlite(step);
}

STATUS WriteNote(Database& db, Note& note) {
    UNID parent;
    const int ref = note.Find("$Ref");
    const bool has_parent = ref >= 0 && ReadNoteRefValue(note.items[ref]->value.data(),
                                                         note.items[ref]->value.size(), &parent);
    const std::string parent_bytes = has_parent ? UnidBytes(parent) : std::string();
    const bool is_new = note.id == 0;
    if (is_new) {
        Stmt ins = db.conn.Prepare(
            "INSERT INTO notes(unid, class, flags, parent_unid, created, modified, profile) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!ins.ok()) {
            return ERR_DB_IO;
        }
        const std::string unid = UnidBytes(note.unid);
        ins.BindBlob(1, unid.data(), 16)
            .Bind(2, std::int64_t{note.note_class})
            .Bind(3, std::int64_t{note.flags});
        if (has_parent) {
            ins.BindBlob(4, parent_bytes.data(), 16);
        }
        ins.Bind(5, TimeToInt(note.created)).Bind(6, TimeToInt(note.modified));
        if (!note.profile.empty()) {
            ins.Bind(7, note.profile);
        }
        const int rc = ins.Step();
        if (rc != SQLITE_DONE) {
            // Another handle created the same profile first: take its row.
            if ((rc & 0xFF) == SQLITE_CONSTRAINT && !note.profile.empty()) {
                Stmt find = db.conn.Prepare("SELECT id FROM notes WHERE profile = ?1");
                if (find.ok() && find.Bind(1, note.profile).Step() == SQLITE_ROW) {
                    note.id = static_cast<NOTEID>(find.Int(0));
                    return WriteNote(db, note);
                }
            }
            return rc == SQLITE_CONSTRAINT ? ERR_BAD_PARAM : StatusFromSqlite(rc);
        }
        note.id = static_cast<NOTEID>(sqlite3_last_insert_rowid(db.conn.raw()));
    } else {
        Stmt upd = db.conn.Prepare(
            "UPDATE notes SET class = ?2, flags = ?3, parent_unid = ?4, modified = ?5 "
            "WHERE id = ?1 AND deleted = 0");
        if (!upd.ok()) {
            return ERR_DB_IO;
        }
        upd.Bind(1, note.id)
            .Bind(2, std::int64_t{note.note_class})
            .Bind(3, std::int64_t{note.flags});
        if (has_parent) {
            upd.BindBlob(4, parent_bytes.data(), 16);
        }
        upd.Bind(5, TimeToInt(note.modified));
        const int rc = upd.Step();
        if (rc != SQLITE_DONE) {
            return StatusFromSqlite(rc);
        }
        if (sqlite3_changes(db.conn.raw()) == 0) {
            return ERR_NOTE_DELETED;
        }
        Stmt del = db.conn.Prepare("DELETE FROM items WHERE note = ?1");
        if (!del.ok() || del.Bind(1, note.id).Step() != SQLITE_DONE) {
            return ERR_DB_IO;
        }
    }
    Stmt item = db.conn.Prepare(
        "INSERT INTO items(note, seq, name, flags, value) VALUES(?1, ?2, ?3, ?4, ?5)");
    if (!item.ok()) {
        return ERR_DB_IO;
    }
    for (std::size_t i = 0; i < note.items.size(); ++i) {
        const Item& it = *note.items[i];
        item.Bind(1, note.id)
            .Bind(2, static_cast<std::int64_t>(i))
            .Bind(3, it.name)
            .Bind(4, std::int64_t{it.flags})
            .BindBlob(5, it.value.data(), it.value.size());
        if (item.Step() != SQLITE_DONE) {
            return ERR_DB_IO;
        }
        sqlite3_reset(item.get());
    }
    STATUS status = WriteDesignNames(db, note);
    if (status == NOERROR) {
        status = IndexNote(db, note);
    }
    return status;
}

}  // namespace notes::store

namespace notes {

using store::FindNote;
using store::Note;

namespace {

STATUS OpenLoaded(std::shared_ptr<store::Database> db, DBHANDLE db_handle, NOTEID id, DWORD flags,
                  NOTEHANDLE* handle) {
    auto note = std::make_shared<Note>();
    note->db = db;
    note->db_handle = db_handle;
    note->open_flags = flags;
    STATUS status;
    {
        std::lock_guard lock(db->conn.mutex());
        status = store::LoadNote(*db, id, note.get());
    }
    if (status == NOERROR) {
        *handle = store::RegisterNote(std::move(note));
    }
    EMRECORD record;
    record.EId = EM_NSFNOTEOPEN;
    record.NotificationType = EM_AFTER;
    record.Status = status;
    record.hDB = db_handle;
    record.NoteID = id;
    record.OpenFlags = static_cast<WORD>(flags);
    record.phNote = handle;
    record.hNote = *handle;
    server::RaiseNotification(record);
    return status;
}

}  // namespace

STATUS NSFNoteCreate(DBHANDLE db, NOTEHANDLE* handle) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (handle == nullptr) {
        return ERR_BAD_PARAM;
    }
    auto note = std::make_shared<Note>();
    note->db = database;
    note->db_handle = db;
    note->unid = store::NewUnid();
    OSCurrentTIMEDATE(&note->created);
    *handle = store::RegisterNote(std::move(note));
    return NOERROR;
}

STATUS NSFNoteOpen(DBHANDLE db, NOTEID id, DWORD flags, NOTEHANDLE* handle) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (handle == nullptr) {
        return ERR_BAD_PARAM;
    }
    *handle = NOTEHANDLE::Null;
    return OpenLoaded(database, db, id, flags, handle);
}

STATUS NSFDbGetNoteInfo(DBHANDLE db, NOTEID id, TIMEDATE* modified, WORD* note_class) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(database->conn.mutex());
    store::Stmt find =
        database->conn.Prepare("SELECT class, modified, deleted FROM notes WHERE id = ?1");
    if (!find.ok()) {
        return ERR_DB_IO;
    }
    const int rc = find.Bind(1, id).Step();
    if (rc == SQLITE_DONE) {
        return ERR_NOTE_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return store::StatusFromSqlite(rc);
    }
    if (find.Int(2) != 0) {
        return ERR_NOTE_DELETED;
    }
    if (note_class != nullptr) {
        *note_class = static_cast<WORD>(find.Int(0));
    }
    if (modified != nullptr) {
        *modified = store::IntToTime(find.Int(1));
    }
    return NOERROR;
}

STATUS NSFNoteOpenByUNID(DBHANDLE db, const UNID* unid, DWORD flags, NOTEHANDLE* handle) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (handle == nullptr || unid == nullptr) {
        return ERR_BAD_PARAM;
    }
    *handle = NOTEHANDLE::Null;
    NOTEID id = 0;
    {
        std::lock_guard lock(database->conn.mutex());
        store::Stmt find = database->conn.Prepare("SELECT id FROM notes WHERE unid = ?1");
        if (!find.ok()) {
            return ERR_DB_IO;
        }
        const std::string bytes = store::UnidBytes(*unid);
        const int rc = find.BindBlob(1, bytes.data(), 16).Step();
        if (rc == SQLITE_DONE) {
            return ERR_NOTE_NOT_FOUND;
        }
        if (rc != SQLITE_ROW) {
            return store::StatusFromSqlite(rc);
        }
        id = static_cast<NOTEID>(find.Int(0));
    }
    return OpenLoaded(database, db, id, flags, handle);
}

STATUS NSFNoteUpdate(NOTEHANDLE handle, WORD flags) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (note->db->is_mailbox) {
        EMRECORD record;
        record.EId = EM_NSFNOTEUPDATEMAILBOX;
        record.NotificationType = EM_BEFORE;
        record.hNote = handle;
        record.UpdateFlags = flags;
        record.hDB = note->db_handle;
        record.NoteID = note->id;
        const STATUS refused = server::RaiseNotification(record);
        if (refused != NOERROR) {
            return refused;
        }
    }
    // A note that the handler deleted in the meantime is gone.
    note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    store::Database& db = *note->db;
    const NOTEID old_id = note->id;
    const TIMEDATE old_modified = note->modified;
    OSCurrentTIMEDATE(&note->modified);
    std::lock_guard lock(db.conn.mutex());
    STATUS status = db.conn.Begin();
    if (status == NOERROR) {
        status = store::WriteNote(db, *note);
        if (status == NOERROR) {
            status = db.conn.Commit();
        } else {
            db.conn.Rollback();
        }
    }
    if (status != NOERROR) {
        note->id = old_id;
        note->modified = old_modified;
    }
    return status;
}

STATUS NSFNoteClose(NOTEHANDLE handle) {
    if (!FindNote(handle)) {
        return ERR_INVALID_HANDLE;
    }
    store::UnregisterNote(handle);
    return NOERROR;
}

namespace {

// Every message the router takes out of a mailbox leaves a deletion stub;
// kept for good, they grew the file by about 90 bytes a message for as
// long as the server ran. A mailbox is a place of transit: a stub older
// than this is of use to nobody (a late look-up of the id is told "not
// found" instead of "deleted").
constexpr std::int64_t kMailboxStubKeptHundredths = 60 * 60 * 100;
// At most this many stubs go with one deletion, so that a mailbox that
// collected stubs before is cleared a little at a time.
constexpr int kMailboxStubsPurgedAtOnce = 1000;

// Removes old stubs of a mailbox, inside the deletion's transaction. The
// stub just made is the newest note and stays, so the database's modified
// time never goes back. The stubs are found through an index of their
// own, made on the first purge of each connection (a mailbox of an older
// build has none): without it each deletion would read every note.
STATUS PurgeMailboxStubs(store::Database& database, const TIMEDATE& now) {
    store::Connection& conn = database.conn;
    if (!database.stub_index) {
        store::Stmt index = conn.Prepare(
            "CREATE INDEX IF NOT EXISTS notes_stubs ON notes(modified) WHERE deleted = 1");
        if (!index.ok() || index.Step() != SQLITE_DONE) {
            return ERR_DB_IO;
        }
        database.stub_index = true;
    }
    store::Stmt purge = conn.Prepare(
        "DELETE FROM notes WHERE id IN (SELECT id FROM notes WHERE deleted = 1 AND modified < ?1 "
        "LIMIT ?2)");
    if (!purge.ok()) {
        return ERR_DB_IO;
    }
    purge.Bind(1, store::TimeToInt(now) - kMailboxStubKeptHundredths)
        .Bind(2, std::int64_t{kMailboxStubsPurgedAtOnce});
    return purge.Step() == SQLITE_DONE ? NOERROR : ERR_DB_IO;
}

}  // namespace

STATUS NSFNoteDelete(DBHANDLE db, NOTEID id, WORD flags) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (database->is_mailbox) {
        EMRECORD record;
        record.EId = EM_NSFNOTEUPDATEMAILBOX;
        record.NotificationType = EM_BEFORE;
        record.hDB = db;
        record.NoteID = id;
        record.UpdateFlags = static_cast<WORD>(flags | UPDATE_DELETED);
        const STATUS refused = server::RaiseNotification(record);
        if (refused != NOERROR) {
            return refused;
        }
    }
    std::lock_guard lock(database->conn.mutex());
    store::Connection& conn = database->conn;
    STATUS status = conn.Begin();
    if (status != NOERROR) {
        return status;
    }
    auto fail = [&](STATUS s) {
        conn.Rollback();
        return s;
    };
    store::Stmt find = conn.Prepare("SELECT class, deleted FROM notes WHERE id = ?1");
    if (!find.ok()) {
        return fail(ERR_DB_IO);
    }
    const int rc = find.Bind(1, id).Step();
    if (rc != SQLITE_ROW) {
        return fail(rc == SQLITE_DONE ? ERR_NOTE_NOT_FOUND : store::StatusFromSqlite(rc));
    }
    const WORD note_class = static_cast<WORD>(find.Int(0));
    if (find.Int(1) != 0) {
        return fail(ERR_NOTE_DELETED);
    }
    // The deletion's time becomes the note's: NSFDbModifiedTime sees it.
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    store::Stmt stamp = conn.Prepare("UPDATE notes SET modified = ?2 WHERE id = ?1");
    if (!stamp.ok() || stamp.Bind(1, id).Bind(2, store::TimeToInt(now)).Step() != SQLITE_DONE) {
        return fail(ERR_DB_IO);
    }
    for (const char* sql :
         {"UPDATE notes SET deleted = 1, profile = NULL WHERE id = ?1",
          "DELETE FROM items WHERE note = ?1", "DELETE FROM design_names WHERE note = ?1",
          "DELETE FROM view_entries WHERE note = ?1", "DELETE FROM view_entries WHERE view = ?1"}) {
        store::Stmt stmt = conn.Prepare(sql);
        if (!stmt.ok() || stmt.Bind(1, id).Step() != SQLITE_DONE) {
            return fail(ERR_DB_IO);
        }
    }
    if (note_class == NOTE_CLASS_VIEW && store::BumpDesignGeneration(*database) != NOERROR) {
        return fail(ERR_DB_IO);
    }
    if (database->is_mailbox && PurgeMailboxStubs(*database, now) != NOERROR) {
        return fail(ERR_DB_IO);
    }
    return conn.Commit();
}

STATUS NSFNoteGetInfo(NOTEHANDLE handle, NOTE_INFO* info) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        return ERR_BAD_PARAM;
    }
    info->Db = note->db_handle;
    info->NoteID = note->id;
    info->Unid = note->unid;
    info->Class = note->note_class;
    info->Flags = note->flags;
    info->Created = note->created;
    info->Modified = note->modified;
    info->Parent = 0;
    const int ref = note->Find("$Ref");
    UNID parent;
    if (ref >= 0 &&
        ReadNoteRefValue(note->items[ref]->value.data(), note->items[ref]->value.size(), &parent)) {
        std::lock_guard lock(note->db->conn.mutex());
        store::Stmt find =
            note->db->conn.Prepare("SELECT id FROM notes WHERE unid = ?1 AND deleted = 0");
        const std::string bytes = store::UnidBytes(parent);
        if (find.ok() && find.BindBlob(1, bytes.data(), 16).Step() == SQLITE_ROW) {
            info->Parent = static_cast<NOTEID>(find.Int(0));
        }
    }
    return NOERROR;
}

STATUS NSFNoteSetClass(NOTEHANDLE handle, WORD note_class) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    note->note_class = note_class;
    return NOERROR;
}

STATUS NSFNoteSetFlags(NOTEHANDLE handle, WORD flags) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    note->flags = flags;
    return NOERROR;
}

STATUS NSFNoteIsSignedOrSealed(NOTEHANDLE handle, bool* is_signed, bool* is_sealed) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (is_signed != nullptr) {
        *is_signed = (note->flags & NOTE_FLAG_SIGNED) != 0 || note->Find("$Signature") >= 0;
    }
    if (is_sealed != nullptr) {
        *is_sealed = (note->flags & NOTE_FLAG_SEALED) != 0 || note->Find("$Seal") >= 0;
    }
    return NOERROR;
}

STATUS NSFNoteMakeResponse(NOTEHANDLE handle, const UNID* parent) {
    auto note = FindNote(handle);
    if (!note) {
        return ERR_INVALID_HANDLE;
    }
    if (parent == nullptr) {
        return ERR_BAD_PARAM;
    }
    note->Remove("$Ref");
    note->Append("$Ref", ITEM_SUMMARY, MakeNoteRefValue(*parent));
    return NOERROR;
}

STATUS NSFNoteGetResponses(DBHANDLE db, NOTEID parent, DWORD* count, MEMHANDLE* id_table) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (id_table == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::vector<NOTEID> ids;
    {
        std::lock_guard lock(database->conn.mutex());
        store::Stmt stmt = database->conn.Prepare(
            "SELECT id FROM notes WHERE deleted = 0 AND parent_unid = "
            "(SELECT unid FROM notes WHERE id = ?1 AND deleted = 0) ORDER BY id");
        if (!stmt.ok()) {
            return ERR_DB_IO;
        }
        stmt.Bind(1, parent);
        int rc;
        while ((rc = stmt.Step()) == SQLITE_ROW) {
            ids.push_back(static_cast<NOTEID>(stmt.Int(0)));
        }
        if (rc != SQLITE_DONE) {
            return store::StatusFromSqlite(rc);
        }
    }
    std::vector<BYTE> bytes(4 + 4 * ids.size());
    const DWORD n = static_cast<DWORD>(ids.size());
    std::memcpy(bytes.data(), &n, 4);
    if (!ids.empty()) {
        std::memcpy(bytes.data() + 4, ids.data(), 4 * ids.size());
    }
    if (count != nullptr) {
        *count = n;
    }
    *id_table = store::NewBuffer(std::move(bytes));
    return NOERROR;
}

}  // namespace notes
