#include "notes/store/views/view_index.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codec/little_endian.h"
#include "codec/text_trim.h"
#include "notes/store/documents.h"
#include "notes/store/views/formula_seam.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace notes::store {

namespace {

std::atomic<ViewFormulaEvaluator> g_evaluator{nullptr};

bool IsIdentifier(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') {
            return false;
        }
    }
    return !std::isdigit(static_cast<unsigned char>(s.front()));
}

// The formulas the store answers itself (`bare_names`: also a lone item
// name). false when it does not know the formula.
bool BuiltinFormula(std::string_view formula, const Note& note, bool bare_names, RawValue* result) {
    std::string_view f = codec::TrimSpace(formula);
    if (f.size() > 6 && SameName(f.substr(0, 6), "SELECT") &&
        std::isspace(static_cast<unsigned char>(f[6]))) {
        f = codec::TrimSpace(f.substr(6));
    }
    while (!f.empty() && f.back() == ';') {
        f = codec::TrimSpace(f.substr(0, f.size() - 1));
    }
    if (SameName(f, "@All")) {
        *result = MakeNumberValue(1);
    } else if (SameName(f, "@Modified")) {
        *result = MakeTimeValue(note.modified);
    } else if (SameName(f, "@Created")) {
        *result = MakeTimeValue(note.created);
    } else if (bare_names && IsIdentifier(f)) {
        const int index = note.Find(f);
        result->clear();
        if (index >= 0) {
            *result = note.items[index]->value;
        }
    } else {
        return false;
    }
    return true;
}

// Evaluates a formula; `*selected` as the seam describes.
bool EvaluateFormula(const std::string& formula, const Note& note, RawValue* result,
                     bool* selected) {
    result->clear();
    *selected = false;
    ViewFormulaEvaluator evaluator = g_evaluator.load();
    const bool have_evaluator = evaluator != nullptr && note.handle != NOTEHANDLE::Null;
    if (BuiltinFormula(formula, note, !have_evaluator, result)) {
        double number = 1;
        *selected = !ReadNumberValue(result->data(), result->size(), &number) || number != 0;
        return true;
    }
    if (!have_evaluator) {
        return false;
    }
    if (evaluator(formula, note.handle, result, selected) != NOERROR) {
        result->clear();
        *selected = false;
        return false;
    }
    return true;
}

bool Selects(const ViewDesign& view, const Note& note) {
    if (note.note_class != NOTE_CLASS_DATA || !note.profile.empty()) {
        return false;
    }
    if (view.select_all) {
        return true;
    }
    if (!view.selection_formula.empty()) {
        RawValue result;
        bool selected = false;
        return EvaluateFormula(view.selection_formula, note, &result, &selected) && selected;
    }
    const int form = note.Find("Form");
    if (form < 0) {
        return false;
    }
    std::vector<std::string> names;
    const RawValue& v = note.items[form]->value;
    if (!ReadTextListValue(v.data(), v.size(), &names) || names.empty()) {
        return false;
    }
    for (const std::string& wanted : view.forms) {
        if (SameName(names.front(), wanted)) {
            return true;
        }
    }
    return false;
}

RawValue ColumnValue(const ViewColumn& column, const Note& note) {
    RawValue value;
    if (!column.item.empty()) {
        const int index = note.Find(column.item);
        if (index >= 0) {
            value = note.items[index]->value;
        }
    } else {
        bool selected;
        EvaluateFormula(column.formula, note, &value, &selected);
    }
    if (value.size() > kMaxSummaryValue) {
        value.clear();
    }
    return value;
}

void PutBigEndian(std::string& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

void FoldInto(std::string& out, std::string_view text) {
    for (char c : text) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

std::string Finish(std::string sk, bool descending) {
    if (descending) {
        for (char& c : sk) {
            c = static_cast<char>(~static_cast<unsigned char>(c));
        }
        sk += '\xFF';
    }
    return sk;
}

// Index key and exact text of a key column's value.
void SortKeyOf(const RawValue& value, bool descending, std::string* sk, std::string* exact,
               bool* is_text) {
    std::string key;
    std::vector<std::string> texts;
    double number;
    TIMEDATE time;
    *is_text = false;
    if (ReadTextListValue(value.data(), value.size(), &texts)) {
        const std::string first = texts.empty() ? std::string() : texts.front();
        key += '\x30';
        FoldInto(key, first);
        *exact = first;
        *is_text = true;
    } else if (ReadNumberValue(value.data(), value.size(), &number)) {
        std::uint64_t bits;
        std::memcpy(&bits, &number, 8);
        bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
        key += '\x10';
        PutBigEndian(key, bits);
    } else if (ReadTimeValue(value.data(), value.size(), &time)) {
        key += '\x20';
        PutBigEndian(key, (std::uint64_t(time.Innards[1]) << 32) | time.Innards[0]);
    } else {
        key += '\x00';
    }
    *sk = Finish(std::move(key), descending);
}

std::string SummaryTable(const std::vector<RawValue>& values) {
    std::size_t total = 4 + 2 * values.size();
    for (const auto& v : values) {
        total += v.size();
    }
    std::string table;
    table.reserve(total);
    auto put_word = [&](std::size_t w) { codec::AppendLE16(table, static_cast<std::uint16_t>(w)); };
    put_word(total);
    put_word(values.size());
    for (const auto& v : values) {
        put_word(v.size());
    }
    for (const auto& v : values) {
        table.append(reinterpret_cast<const char*>(v.data()), v.size());
    }
    return table;
}

STATUS InsertEntry(Database& db, NOTEID view, NOTEID note, const std::string& sk,
                   const std::string* exact, const std::string& table) {
    Stmt ins = db.conn.Prepare(
        "INSERT OR REPLACE INTO view_entries(view, sk, note, key, cols) VALUES(?1, ?2, ?3, ?4, "
        "?5)");
    if (!ins.ok()) {
        return ERR_DB_IO;
    }
    ins.Bind(1, view).BindBlob(2, sk.data(), sk.size()).Bind(3, note);
    if (exact != nullptr) {
        ins.BindBlob(4, exact->data(), exact->size());
    }
    ins.BindBlob(5, table.data(), table.size());
    return ins.Step() == SQLITE_DONE ? NOERROR : ERR_DB_IO;
}

STATUS EnterNote(Database& db, const ViewDesign& view, const Note& note) {
    if (!Selects(view, note)) {
        return NOERROR;
    }
    std::vector<RawValue> values;
    values.reserve(view.columns.size());
    for (const ViewColumn& column : view.columns) {
        values.push_back(ColumnValue(column, note));
    }
    std::string table = SummaryTable(values);
    // Keep every table within one read buffer's reach.
    if (table.size() > 0xFFF0) {
        for (auto& v : values) {
            v.clear();
        }
        table = SummaryTable(values);
    }
    std::string sk;
    std::string exact;
    bool is_text = false;
    const int key = view.KeyColumn();
    RawValue key_value;
    if (key >= 0) {
        key_value = ColumnValue(view.columns[key], note);
        SortKeyOf(key_value, view.Descending(), &sk, &exact, &is_text);
    }
    // A multi-value key enters the document once per entry; entries equal
    // after folding share one row (the primary key), the last one's text
    // kept as its exact key.
    std::vector<std::string> entries;
    if (key >= 0 && view.columns[key].multi &&
        ReadTextListValue(key_value.data(), key_value.size(), &entries) && entries.size() > 1) {
        for (const std::string& entry : entries) {
            const STATUS status = InsertEntry(db, view.note_id, note.id,
                                              TextSortKey(entry, view.Descending()), &entry, table);
            if (status != NOERROR) {
                return status;
            }
        }
        return NOERROR;
    }
    return InsertEntry(db, view.note_id, note.id, sk, is_text ? &exact : nullptr, table);
}

bool ReadDesign(Database& db, NOTEID id, ViewDesign* design) {
    Stmt stmt = db.conn.Prepare(
        "SELECT name, value FROM items WHERE note = ?1 AND name IN ('$TITLE', '$ViewDesign') "
        "COLLATE NOCASE ORDER BY seq");
    if (!stmt.ok()) {
        return false;
    }
    stmt.Bind(1, id);
    bool have_design = false;
    design->note_id = id;
    while (stmt.Step() == SQLITE_ROW) {
        const std::string_view value = stmt.Blob(1);
        std::string text;
        if (!ReadTextValue(reinterpret_cast<const BYTE*>(value.data()), value.size(), &text)) {
            std::vector<std::string> list;
            if (!ReadTextListValue(reinterpret_cast<const BYTE*>(value.data()), value.size(),
                                   &list) ||
                list.empty()) {
                continue;
            }
            text = list.front();
        }
        if (SameName(stmt.Text(0), "$TITLE")) {
            design->name = text;
        } else if (!have_design) {
            have_design = ParseViewDesign(text, design, nullptr);
        }
    }
    return have_design;
}

STATUS RebuildView(Database& db, const Note& view_note) {
    Stmt del = db.conn.Prepare("DELETE FROM view_entries WHERE view = ?1");
    if (!del.ok() || del.Bind(1, view_note.id).Step() != SQLITE_DONE) {
        return ERR_DB_IO;
    }
    ViewDesign design;
    design.note_id = view_note.id;
    const int item = view_note.Find("$ViewDesign");
    std::string text;
    if (item < 0 ||
        !ReadTextValue(view_note.items[item]->value.data(), view_note.items[item]->value.size(),
                       &text) ||
        !ParseViewDesign(text, &design, nullptr)) {
        return NOERROR;  // a view without a valid design shows nothing
    }
    std::vector<NOTEID> ids;
    if (const STATUS listed = ListDocuments(db, &ids); listed != NOERROR) {
        return listed;
    }
    const bool needs_handle = !design.selection_formula.empty() ||
                              std::any_of(design.columns.begin(), design.columns.end(),
                                          [](const ViewColumn& c) { return !c.formula.empty(); });
    for (NOTEID id : ids) {
        auto note = std::make_shared<Note>();
        note->db = nullptr;
        STATUS status = LoadNote(db, id, note.get());
        if (status != NOERROR) {
            return status;
        }
        if (needs_handle && g_evaluator.load() != nullptr) {
            RegisterNote(note);
        }
        status = EnterNote(db, design, *note);
        if (note->handle != NOTEHANDLE::Null) {
            UnregisterNote(note->handle);
        }
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

}  // namespace

void SetViewFormulaEvaluator(ViewFormulaEvaluator evaluator) {
    g_evaluator.store(evaluator);
}

ViewFormulaEvaluator GetViewFormulaEvaluator() {
    return g_evaluator.load();
}

std::string TextSortKey(std::string_view text, bool descending) {
    std::string key = "\x30";
    FoldInto(key, text);
    return Finish(std::move(key), descending);
}

STATUS LoadViews(Database& db) {
    Stmt gen = db.conn.Prepare("SELECT value FROM meta WHERE key = 'design_generation'");
    if (!gen.ok()) {
        return ERR_DB_IO;
    }
    const int rc = gen.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return StatusFromSqlite(rc);
    }
    const std::int64_t generation = rc == SQLITE_ROW ? gen.Int(0) : 0;
    sqlite3_reset(gen.get());
    if (generation == db.design_generation) {
        return NOERROR;
    }
    std::vector<NOTEID> ids;
    {
        Stmt views =
            db.conn.Prepare("SELECT id FROM notes WHERE class = 8 AND deleted = 0 ORDER BY id");
        if (!views.ok()) {
            return ERR_DB_IO;
        }
        int step;
        while ((step = views.Step()) == SQLITE_ROW) {
            ids.push_back(static_cast<NOTEID>(views.Int(0)));
        }
        if (step != SQLITE_DONE) {
            return StatusFromSqlite(step);
        }
    }
    std::vector<std::shared_ptr<const ViewDesign>> designs;
    for (NOTEID id : ids) {
        auto design = std::make_shared<ViewDesign>();
        if (ReadDesign(db, id, design.get())) {
            designs.push_back(std::move(design));
        }
    }
    db.views = std::move(designs);
    db.design_generation = generation;
    return NOERROR;
}

std::shared_ptr<const ViewDesign> FindViewDesign(Database& db, NOTEID view_id) {
    if (LoadViews(db) != NOERROR) {
        return nullptr;
    }
    for (const auto& design : db.views) {
        if (design->note_id == view_id) {
            return design;
        }
    }
    return nullptr;
}

STATUS IndexNote(Database& db, const Note& note) {
    if (!note.profile.empty()) {
        return NOERROR;
    }
    // Whatever the note was before (a document in some views, a view with
    // entries of its own), its old rows go; a changed class leaves none.
    Stmt del = db.conn.Prepare("DELETE FROM view_entries WHERE note = ?1");
    if (!del.ok() || del.Bind(1, note.id).Step() != SQLITE_DONE) {
        return ERR_DB_IO;
    }
    if (note.note_class == NOTE_CLASS_VIEW) {
        return RebuildView(db, note);
    }
    Stmt own = db.conn.Prepare("DELETE FROM view_entries WHERE view = ?1");
    if (!own.ok() || own.Bind(1, note.id).Step() != SQLITE_DONE) {
        return ERR_DB_IO;
    }
    if (note.note_class != NOTE_CLASS_DATA) {
        return NOERROR;
    }
    STATUS status = LoadViews(db);
    if (status != NOERROR) {
        return status;
    }
    for (const auto& view : db.views) {
        status = EnterNote(db, *view, note);
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

}  // namespace notes::store
