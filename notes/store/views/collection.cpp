// Collections: finding views, keys and reading entries from the index.
#include <cstring>

#include "notes/core/handle_table.h"
#include "notes/store/memory.h"
#include "notes/store/views/view_index.h"
#include "platform/item_values.h"
#include "platform/nif.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace notes::store {

namespace {

struct Collection {
    std::shared_ptr<Database> db;
    NOTEID view = 0;
    bool descending = false;
};

HandleTable<Collection>& Collections() {
    static HandleTable<Collection> table;
    return table;
}

}  // namespace

}  // namespace notes::store

namespace notes {

using store::Collections;

STATUS NIFFindDesignNoteExt(DBHANDLE db, const char* name, WORD note_class, const char*,
                            NOTEID* note_id) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (name == nullptr || note_id == nullptr) {
        return ERR_BAD_PARAM;
    }
    std::lock_guard lock(database->conn.mutex());
    store::Stmt stmt = database->conn.Prepare(
        "SELECT note FROM design_names WHERE class = ?1 AND name = ?2 ORDER BY note LIMIT 1");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    const int rc = stmt.Bind(1, std::int64_t{note_class}).Bind(2, std::string_view(name)).Step();
    if (rc == SQLITE_DONE) {
        return ERR_NOT_FOUND;
    }
    if (rc != SQLITE_ROW) {
        return store::StatusFromSqlite(rc);
    }
    *note_id = static_cast<NOTEID>(stmt.Int(0));
    return NOERROR;
}

STATUS NIFOpenCollection(DBHANDLE db, NOTEID view_note_id, WORD, HCOLLECTION* collection) {
    auto database = store::FindDatabase(db);
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    if (collection == nullptr) {
        return ERR_BAD_PARAM;
    }
    *collection = HCOLLECTION::Null;
    auto open = std::make_shared<store::Collection>();
    {
        std::lock_guard lock(database->conn.mutex());
        auto design = store::FindViewDesign(*database, view_note_id);
        if (!design) {
            return ERR_NOT_FOUND;
        }
        open->descending = design->Descending();
    }
    open->db = database;
    open->view = view_note_id;
    *collection = static_cast<HCOLLECTION>(Collections().Add(std::move(open)));
    return NOERROR;
}

STATUS NIFCloseCollection(HCOLLECTION collection) {
    return Collections().Remove(static_cast<std::uint32_t>(collection)) ? NOERROR
                                                                        : ERR_INVALID_HANDLE;
}

STATUS NIFUpdateCollection(HCOLLECTION collection) {
    auto open = Collections().Get(static_cast<std::uint32_t>(collection));
    if (!open) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(open->db->conn.mutex());
    auto design = store::FindViewDesign(*open->db, open->view);
    if (!design) {
        return ERR_NOT_FOUND;
    }
    open->descending = design->Descending();
    return NOERROR;
}

STATUS NIFFindByName(HCOLLECTION collection, const char* key, WORD find_flags,
                     COLLECTIONPOSITION* position, DWORD* matches) {
    auto open = Collections().Get(static_cast<std::uint32_t>(collection));
    if (!open) {
        return ERR_INVALID_HANDLE;
    }
    if (key == nullptr || position == nullptr) {
        return ERR_BAD_PARAM;
    }
    const std::string_view wanted(key);
    const std::string sk = store::TextSortKey(wanted, open->descending);
    const bool case_sensitive = (find_flags & FIND_CASE_INSENSITIVE) == 0;
    std::lock_guard lock(open->db->conn.mutex());
    store::Stmt stmt = open->db->conn.Prepare(
        "SELECT note, key FROM view_entries WHERE view = ?1 AND sk = ?2 ORDER BY note");
    if (!stmt.ok()) {
        return ERR_DB_IO;
    }
    stmt.Bind(1, open->view).BindBlob(2, sk.data(), sk.size());
    DWORD count = 0;
    NOTEID first = 0;
    int rc;
    while ((rc = stmt.Step()) == SQLITE_ROW) {
        if (case_sensitive && stmt.Blob(1) != wanted) {
            continue;
        }
        if (count++ == 0) {
            first = static_cast<NOTEID>(stmt.Int(0));
        }
    }
    if (rc != SQLITE_DONE) {
        return store::StatusFromSqlite(rc);
    }
    if (count == 0) {
        return ERR_NOT_FOUND;
    }
    position->at_start = false;
    position->sort_key = sk;
    position->note_id = first;
    if (matches != nullptr) {
        *matches = count;
    }
    return NOERROR;
}

STATUS NIFReadEntries(HCOLLECTION collection, COLLECTIONPOSITION* position, WORD skip_navigator,
                      DWORD skip_count, WORD, DWORD return_count, DWORD read_mask,
                      MEMHANDLE* buffer, DWORD* buffer_length, DWORD* skipped, DWORD* returned,
                      WORD* signal_flags) {
    auto open = Collections().Get(static_cast<std::uint32_t>(collection));
    if (!open) {
        return ERR_INVALID_HANDLE;
    }
    if (position == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (buffer != nullptr) {
        *buffer = MEMHANDLE::Null;
    }
    if (buffer_length != nullptr) {
        *buffer_length = 0;
    }
    if (signal_flags != nullptr) {
        *signal_flags = 0;
    }
    if (skip_navigator == NAVIGATE_CURRENT) {
        skip_count = 0;
    }
    // From the start, the first step reaches the first entry; from an
    // entry, no step stays on it.
    bool include_current = false;
    std::int64_t offset = 0;
    if (position->at_start) {
        offset = skip_count > 0 ? skip_count - 1 : 0;
    } else if (skip_count == 0) {
        include_current = true;
    } else {
        offset = skip_count - 1;
    }
    std::vector<BYTE> out;
    DWORD count = 0;
    bool more = false;
    std::string last_sk;
    NOTEID last_note = 0;
    {
        std::lock_guard lock(open->db->conn.mutex());
        store::Connection& conn = open->db->conn;
        store::Stmt stmt =
            position->at_start ? conn.Prepare(
                                     "SELECT sk, note, cols FROM view_entries WHERE view = ?1 "
                                     "ORDER BY sk, note LIMIT -1 OFFSET ?4")
            : include_current
                ? conn.Prepare(
                      "SELECT sk, note, cols FROM view_entries WHERE view = ?1 "
                      "AND (sk, note) >= (?2, ?3) ORDER BY sk, note LIMIT -1 OFFSET ?4")
                : conn.Prepare(
                      "SELECT sk, note, cols FROM view_entries WHERE view = ?1 "
                      "AND (sk, note) > (?2, ?3) ORDER BY sk, note LIMIT -1 OFFSET ?4");
        if (!stmt.ok()) {
            return ERR_DB_IO;
        }
        stmt.Bind(1, open->view).Bind(4, offset);
        if (!position->at_start) {
            stmt.BindBlob(2, position->sort_key.data(), position->sort_key.size())
                .Bind(3, position->note_id);
        }
        int rc = SQLITE_DONE;
        while (count < return_count && (rc = stmt.Step()) == SQLITE_ROW) {
            const std::string_view cols = stmt.Blob(2);
            const std::size_t entry_size =
                ((read_mask & READ_MASK_NOTEID) ? 4 : 0) +
                ((read_mask & READ_MASK_SUMMARYVALUES) ? cols.size() : 0);
            if (out.size() + entry_size > NIF_READ_BUFFER_LIMIT) {
                more = true;
                break;
            }
            const NOTEID note = static_cast<NOTEID>(stmt.Int(1));
            if (read_mask & READ_MASK_NOTEID) {
                const BYTE* p = reinterpret_cast<const BYTE*>(&note);
                out.insert(out.end(), p, p + 4);
            }
            if (read_mask & READ_MASK_SUMMARYVALUES) {
                out.insert(out.end(), cols.begin(), cols.end());
            }
            last_sk = std::string(stmt.Blob(0));
            last_note = note;
            ++count;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return store::StatusFromSqlite(rc);
        }
    }
    if (skipped != nullptr) {
        // Entries stepped over before the first returned (all asked for
        // when something came back; an empty read can't tell).
        *skipped = count > 0 || include_current ? skip_count : 0;
    }
    if (returned != nullptr) {
        *returned = count;
    }
    if (more && signal_flags != nullptr) {
        *signal_flags |= SIGNAL_MORE_TO_DO;
    }
    if (count > 0) {
        position->at_start = false;
        position->sort_key = std::move(last_sk);
        position->note_id = last_note;
        if (buffer_length != nullptr) {
            *buffer_length = static_cast<DWORD>(out.size());
        }
        if (buffer != nullptr && !out.empty()) {
            *buffer = store::NewBuffer(std::move(out));
        }
    }
    return NOERROR;
}

bool NIFSummaryValue(const BYTE* table, DWORD available, WORD index, const BYTE** value,
                     WORD* length) {
    if (table == nullptr || available < 4) {
        return false;
    }
    const WORD total = value_detail::GetWord(table);
    const WORD count = value_detail::GetWord(table + 2);
    if (total > available || index >= count || 4u + 2u * count > total) {
        return false;
    }
    std::size_t pos = 4 + 2 * std::size_t{count};
    for (WORD i = 0; i < index; ++i) {
        pos += value_detail::GetWord(table + 4 + 2 * i);
    }
    const WORD n = value_detail::GetWord(table + 4 + 2 * index);
    if (pos + n > total) {
        return false;
    }
    if (value != nullptr) {
        *value = table + pos;
    }
    if (length != nullptr) {
        *length = n;
    }
    return true;
}

}  // namespace notes
