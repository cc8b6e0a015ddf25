// @DbLookup and @DbColumn over the platform's databases and views
// (platform/nsf_db.h, platform/nif.h).
//
// Failures of the look-up itself (no such database, view or key) are error
// values carrying the platform's status and its text ("Entry not found in
// index"), as the real platform gives them: @IsError sees them and a
// formula that ends with one hands back TYPE_ERROR and that status. Wrong
// argument types are faults, as elsewhere.
#include <cstring>

#include "codec/lmbcs.h"
#include "notes/formula/function_util.h"
#include "notes/formula/limits.h"
#include "notes/formula/note_field_source.h"
#include "notes/formula/text_util.h"
#include "notes/formula/value_codec.h"
#include "platform/guards.h"
#include "platform/names.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes::formula::fn {

using codec::LmbcsToUtf8;
using codec::Utf8ToLmbcs;

namespace {

// The error value of a failed platform call: its status and text.
Value Failure(const Call& c, STATUS status) {
    char text[256] = {};
    OSLoadString(HMODULE{}, status, text, sizeof text);
    Value v = Value::UserError(c.node.name + ": " + LmbcsToUtf8(text));
    v.status = ERR(status);
    return v;
}

Value Refused(const Call& c, const std::string& why) {
    return Value::UserError(c.node.name + ": " + why);
}

// "Notes" or "" as the class, then "", "NoCache" or "ReCache" as the cache.
// There is no look-up cache here, so every look-up reads the view.
std::optional<Value> CheckClass(const Call& c) {
    const Value& v = c.args[0];
    if (!v.IsText() || v.size() > 2) {
        return Refused(c, "the first argument must be class : cache");
    }
    const std::string cls = ToUpper(v.texts[0]);
    if (!cls.empty() && cls != "NOTES") {
        return Refused(c, "class " + v.texts[0] + " is not supported");
    }
    if (v.size() == 2) {
        const std::string cache = ToUpper(v.texts[1]);
        if (!cache.empty() && cache != "NOCACHE" && cache != "RECACHE") {
            return Refused(c, "unknown cache option " + v.texts[1]);
        }
    }
    return std::nullopt;
}

std::string Canonical(const std::string& utf8) {
    char out[MAXUSERNAME] = {};
    if (DNCanonicalize(Utf8ToLmbcs(utf8).c_str(), out, sizeof out, nullptr) != NOERROR) {
        return ToUpper(utf8);
    }
    return ToUpper(LmbcsToUtf8(out));
}

// The database the server : database argument names, open in `db` (the
// note's own database is borrowed, others are opened and closed by the
// guard). nullopt when it is open; else the error value.
std::optional<Value> OpenDatabase(Call& c, std::size_t index, DatabaseGuard& guard, DBHANDLE& db) {
    const Value& where = c.args[index];
    if (!where.IsText()) {
        return ArgFault(c, index, "server : database");
    }
    std::string server, path;
    if (where.size() == 1) {
        if (!where.texts[0].empty()) {
            return Refused(c, "replica IDs are not supported; give server : database");
        }
    } else if (where.size() == 2) {
        server = where.texts[0];
        path = where.texts[1];
    } else {
        return Refused(c, "server : database has more than two entries");
    }
    // Only this server's databases can be reached.
    if (!server.empty() &&
        (c.ctx.env().user_name.empty() || Canonical(server) != Canonical(c.ctx.env().user_name))) {
        return Refused(c, "Unable to find path to server " + server);
    }
    if (path.empty()) {
        NoteFacts facts;
        if (c.ctx.source().Facts(facts) != NOERROR || facts.db == DBHANDLE::Null) {
            return Refused(c, "the document belongs to no database");
        }
        db = facts.db;
        return std::nullopt;
    }
    const STATUS status = NSFDbOpen(Utf8ToLmbcs(path).c_str(), guard.out());
    if (status != NOERROR) {
        return Failure(c, status);
    }
    db = guard.get();
    return std::nullopt;
}

std::optional<Value> OpenView(Call& c, std::size_t index, DBHANDLE db, CollectionGuard& view) {
    FORMULA_WANT(c, index, Text);
    NOTEID id = 0;
    STATUS status = NIFFindDesignNoteExt(db, Utf8ToLmbcs(c.args[index].texts.front()).c_str(),
                                         NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id);
    if (status == NOERROR) {
        status = NIFOpenCollection(db, id, 0, view.out());
    }
    if (status != NOERROR) {
        return Failure(c, status);
    }
    return std::nullopt;
}

// One entry read from a view.
struct Entry {
    NOTEID id = 0;
    std::string column;  // raw value of the wanted column; empty: none
};

// Reads up to `count` entries from `*position` (the first one included
// when `include_current`), keeping the note id and column `column` (from
// 0; -1: none). Counts the work against the budget; false (with `*fault`)
// when the budget or the list limit is passed or a read fails.
bool ReadEntries(Call& c, HCOLLECTION view, COLLECTIONPOSITION* position, bool include_current,
                 DWORD count, long long column, std::vector<Entry>& out, Value* fault) {
    const DWORD mask = READ_MASK_NOTEID | (column >= 0 ? READ_MASK_SUMMARYVALUES : 0);
    while (count > 0) {
        MemoryGuard buffer;
        DWORD length = 0, returned = 0;
        WORD signal = 0;
        const STATUS status =
            NIFReadEntries(view, position, NAVIGATE_NEXT, include_current ? 0 : 1, NAVIGATE_NEXT,
                           count, mask, buffer.out(), &length, nullptr, &returned, &signal);
        if (status != NOERROR) {
            *fault = Failure(c, status);
            return false;
        }
        include_current = false;
        if (returned == 0 || buffer.get() == MEMHANDLE::Null) {
            return true;
        }
        if (!c.ctx.Work(returned) || out.size() + returned > kMaxListEntries) {
            *fault = Value::Fault(c.node.name + ": the look-up found too many entries");
            return false;
        }
        LockedObject locked(buffer.get());
        const BYTE* bytes = static_cast<const BYTE*>(locked.get());
        DWORD at = 0;
        for (DWORD i = 0; i < returned && bytes != nullptr; ++i) {
            Entry entry;
            if (at + sizeof(NOTEID) > length) {
                break;
            }
            std::memcpy(&entry.id, bytes + at, sizeof(NOTEID));
            at += sizeof(NOTEID);
            if (column >= 0) {
                WORD table_length = 0;
                if (at + 2 > length) {
                    break;
                }
                std::memcpy(&table_length, bytes + at, 2);
                const BYTE* value = nullptr;
                WORD value_length = 0;
                if (column <= 0xFFFF &&
                    NIFSummaryValue(bytes + at, length - at, static_cast<WORD>(column), &value,
                                    &value_length)) {
                    entry.column.assign(reinterpret_cast<const char*>(value), value_length);
                }
                at += table_length;
            }
            out.push_back(std::move(entry));
        }
        if (count != 0xFFFFFFFF) {
            count -= returned < count ? returned : count;
        }
        if ((signal & SIGNAL_MORE_TO_DO) == 0) {
            return true;
        }
    }
    return true;
}

// Joins the values of the documents into one list. Documents without a
// value (the empty text) add nothing to a list of numbers or times;
// values of different types cannot be joined.
Value Join(const Call& c, std::vector<Value> values) {
    auto empty = [](const Value& v) { return v.IsText() && v.size() == 1 && v.texts[0].empty(); };
    Value::Type type = Value::Type::Text;
    for (const Value& v : values) {
        if (!empty(v)) {
            type = v.type;
            break;
        }
    }
    Value out;
    out.type = type;
    for (const Value& v : values) {
        if (empty(v) && type != Value::Type::Text) {
            continue;
        }
        if (v.type != type) {
            return Refused(c, "the documents hold values of different types");
        }
        out.texts.insert(out.texts.end(), v.texts.begin(), v.texts.end());
        out.numbers.insert(out.numbers.end(), v.numbers.begin(), v.numbers.end());
        out.times.insert(out.times.end(), v.times.begin(), v.times.end());
    }
    if (out.size() == 0) {
        return Value::Text("");
    }
    return out;
}

bool HasKeyword(const Call& c, std::size_t from, const char* keyword) {
    for (std::size_t i = from; i < c.args.size(); ++i) {
        for (const std::string& k : c.args[i].texts) {
            if (k == keyword) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// @DbLookup(class : cache; server : database; view; keys; field or column
// [; [FAILSILENT]]): for every document whose key column equals one of the
// keys (without regard to case), the field's value or the column's.
Value DbLookup(Call& c) {
    if (c.ctx.env().view_formula) {
        return Value::Fault(c.node.name + " cannot be used in view selection and column formulas");
    }
    if (auto refused = CheckClass(c)) {
        return *refused;
    }
    FORMULA_WANT(c, 3, Text);
    const Value& what = c.args[4];
    if (!what.IsText() && !what.IsNumber()) {
        return ArgFault(c, 4, "a field name or a column number");
    }
    const long long column = what.IsNumber() ? IntArg(c, 4) - 1 : -1;
    if (what.IsNumber() && column < 0) {
        return Refused(c, "column numbers start at 1");
    }
    const bool fail_silent = HasKeyword(c, 5, "[FAILSILENT]");
    DatabaseGuard guard;
    DBHANDLE db = DBHANDLE::Null;
    if (auto refused = OpenDatabase(c, 1, guard, db)) {
        return *refused;
    }
    CollectionGuard view;
    if (auto refused = OpenView(c, 2, db, view)) {
        return *refused;
    }
    std::vector<Entry> entries;
    bool found = false;
    for (const std::string& key : c.args[3].texts) {
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        const STATUS status = NIFFindByName(view.get(), Utf8ToLmbcs(key).c_str(),
                                            FIND_CASE_INSENSITIVE, &position, &matches);
        if (status == ERR_NOT_FOUND) {
            continue;
        }
        if (status != NOERROR) {
            return Failure(c, status);
        }
        found = true;
        Value fault;
        if (!ReadEntries(c, view.get(), &position, true, matches, column, entries, &fault)) {
            return fault;
        }
    }
    if (!found) {
        return fail_silent ? Value::Text("") : Failure(c, ERR_NOT_FOUND);
    }
    std::vector<Value> values;
    for (const Entry& entry : entries) {
        if (column >= 0) {
            values.push_back(DecodeItem(entry.column));
        } else {
            NoteGuard note;
            const STATUS status = NSFNoteOpen(db, entry.id, 0, note.out());
            if (status != NOERROR) {
                return Failure(c, status);
            }
            NoteFieldSource source(note.get());
            std::string raw;
            values.push_back(source.GetField(Utf8ToLmbcs(what.texts.front()), raw)
                                 ? DecodeItem(raw)
                                 : Value::Text(""));
        }
        if (!c.ctx.Charge(values.back())) {
            return Value::Fault(c.ctx.abort_message);
        }
    }
    return Join(c, std::move(values));
}

// @DbColumn(class : cache; server : database; view; column): the column's
// value of every document of the view, in the view's order.
Value DbColumn(Call& c) {
    if (c.ctx.env().view_formula) {
        return Value::Fault(c.node.name + " cannot be used in view selection and column formulas");
    }
    if (auto refused = CheckClass(c)) {
        return *refused;
    }
    FORMULA_WANT(c, 3, Number);
    const long long column = IntArg(c, 3) - 1;
    if (column < 0) {
        return Refused(c, "column numbers start at 1");
    }
    DatabaseGuard guard;
    DBHANDLE db = DBHANDLE::Null;
    if (auto refused = OpenDatabase(c, 1, guard, db)) {
        return *refused;
    }
    CollectionGuard view;
    if (auto refused = OpenView(c, 2, db, view)) {
        return *refused;
    }
    std::vector<Entry> entries;
    COLLECTIONPOSITION position;  // before the first entry
    Value fault;
    if (!ReadEntries(c, view.get(), &position, false, 0xFFFFFFFF, column, entries, &fault)) {
        return fault;
    }
    std::vector<Value> values;
    for (const Entry& entry : entries) {
        values.push_back(DecodeItem(entry.column));
        if (!c.ctx.Charge(values.back())) {
            return Value::Fault(c.ctx.abort_message);
        }
    }
    return Join(c, std::move(values));
}

}  // namespace notes::formula::fn
