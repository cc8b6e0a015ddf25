#include "notes/store/json_database.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "codec/lmbcs.h"
#include "notes/core/fail.h"
#include "notes/store/database.h"
#include "notes/store/db_pool.h"
#include "notes/store/note.h"
#include "notes/store/views/view_design.h"
#include "notes/store/views/view_index.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "platform/status.h"

namespace notes::store::json {

namespace {

struct FlagName {
    const char* name;
    WORD bit;
};
constexpr FlagName kItemFlags[] = {
    {"sign", ITEM_SIGN},           {"seal", ITEM_SEAL},
    {"summary", ITEM_SUMMARY},     {"readwriters", ITEM_READWRITERS},
    {"names", ITEM_NAMES},         {"placeholder", ITEM_PLACEHOLDER},
    {"protected", ITEM_PROTECTED}, {"readers", ITEM_READERS},
    {"unchanged", ITEM_UNCHANGED},
};
constexpr FlagName kNoteFlags[] = {
    {"signed", NOTE_FLAG_SIGNED}, {"sealed", NOTE_FLAG_SEALED}, {"canonical", NOTE_FLAG_CANONICAL}};

template <std::size_t N>
bool ReadFlags(const Json& value, const FlagName (&names)[N], const std::string& where, WORD* out,
               std::string* error) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFF) {
        *out = value.get<WORD>();
        return true;
    }
    if (!value.is_array()) {
        return Fail(error, where + ": must be an array of flag names");
    }
    *out = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        bool known = false;
        if (value[i].is_string()) {
            for (const auto& f : names) {
                if (value[i].get<std::string>() == f.name) {
                    *out |= f.bit;
                    known = true;
                }
            }
        }
        if (!known) {
            return Fail(error,
                        where + "[" + std::to_string(i) + "]: unknown flag " + value[i].dump());
        }
    }
    return true;
}

template <std::size_t N>
Json WriteFlags(WORD flags, const FlagName (&names)[N]) {
    Json array = Json::array();
    WORD rest = flags;
    for (const auto& f : names) {
        if (flags & f.bit) {
            array.push_back(f.name);
            rest &= static_cast<WORD>(~f.bit);
        }
    }
    // Bits without a name keep the number form so nothing is lost.
    return rest == 0 ? array : Json(flags);
}

std::string UnidText(const UNID& unid) {
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.words[3], unid.words[2],
                  unid.words[1], unid.words[0]);
    return text;
}

bool ParseUnid(const Json& value, UNID* unid) {
    if (!value.is_string() || value.get<std::string>().size() != 32) {
        return false;
    }
    const std::string text = value.get<std::string>();
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        unid->words[3 - i] = static_cast<DWORD>(std::stoul(text.substr(8 * i, 8), nullptr, 16));
    }
    return true;
}

bool CheckFields(const Json& object, std::initializer_list<const char*> allowed,
                 const std::string& where, std::string* error) {
    if (!object.is_object()) {
        return Fail(error, (where.empty() ? std::string("file") : where) + ": must be an object");
    }
    for (const auto& [key, value] : object.items()) {
        bool ok = false;
        for (const char* a : allowed) {
            ok = ok || key == a;
        }
        if (!ok) {
            return Fail(error, (where.empty() ? "" : where + ".") + key + ": unknown field");
        }
    }
    return true;
}

bool OptionalString(const Json& object, const char* field, const std::string& where,
                    std::string* out, std::string* error) {
    auto it = object.find(field);
    if (it == object.end()) {
        return true;
    }
    if (!it->is_string()) {
        return Fail(error, (where.empty() ? "" : where + ".") + field + ": must be a string");
    }
    *out = it->get<std::string>();
    return true;
}

// Where an error is, in the words the administrator searches the file
// for: the element's key or name (`document "config/default"`, `item
// "SortNumber"`), and its position only for an element that has none
// (`documents[3]`). `parent` (may be empty) is where the list is.
std::string Named(const std::string& parent, const char* list, std::size_t i, const Json& element,
                  const char* field, const char* kind) {
    const auto value = element.is_object() ? element.find(field) : element.end();
    if (!element.is_object() || value == element.end() || !value->is_string() ||
        value->get<std::string>().empty()) {
        return (parent.empty() ? "" : parent + ".") + list + "[" + std::to_string(i) + "]";
    }
    std::string name = value->get<std::string>();
    if (name.size() > 80) {
        name = name.substr(0, 77) + "...";
    }
    return (parent.empty() ? "" : parent + ", ") + kind + " " + Json(name).dump();
}

bool PlanItems(const Json& items, const std::string& where, const KindContext& context,
               std::vector<ItemPlan>* plans, std::string* error) {
    if (!items.is_array()) {
        return Fail(error, where + ".items: must be an array");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        const std::string at = Named(where, "items", i, item, "name", "item");
        if (!item.is_object()) {
            return Fail(error, at + ": must be an object");
        }
        auto name = item.find("name");
        if (name == item.end() || !name->is_string() || name->get<std::string>().empty() ||
            name->get<std::string>().size() > 255) {
            return Fail(error, at + ".name: must be a name of 1 to 255 bytes");
        }
        auto type = item.find("type");
        if (type == item.end() || !type->is_string()) {
            return Fail(error, at + ".type: must be a string");
        }
        const ItemKind* kind = FindItemKind(type->get<std::string>());
        if (kind == nullptr) {
            return Fail(error, at + ".type: unknown item type " + type->dump());
        }
        ItemPlan plan;
        plan.name = codec::Utf8ToLmbcs(name->get<std::string>());
        plan.flags = kind->default_flags;
        std::string kind_error;
        if (!kind->read(item, context, &plan, &kind_error)) {
            return Fail(error, at + "." + kind_error);
        }
        if (auto flags = item.find("flags"); flags != item.end()) {
            if (!ReadFlags(*flags, kItemFlags, at + ".flags", &plan.flags, error)) {
                return false;
            }
        }
        plans->push_back(std::move(plan));
    }
    return true;
}

struct DocumentPlan {
    std::string where;
    bool has_unid = false;
    UNID unid;
    WORD note_class = NOTE_CLASS_DATA;
    WORD flags = 0;
    bool has_parent = false;
    UNID parent;
    std::vector<ItemPlan> items;
};

struct ViewPlan {
    std::string name;
    std::string design;  // $ViewDesign text
};

struct ProfilePlan {
    std::string name;
    std::string user;
    std::vector<ItemPlan> items;
};

struct Plan {
    std::string database;
    bool has_title = false, has_template = false;
    std::string title, design_template;
    std::vector<ViewPlan> views;
    std::vector<DocumentPlan> documents;
    std::vector<ProfilePlan> profiles;
    // The file has a "views" (design) or "profiles" section: only then does
    // a replacing import remove the views or profiles it lacks.
    bool has_views = false, has_profiles = false;
};

bool MakePlan(const Json& root, const KindContext& context, Plan* plan, std::string* error) {
    if (!CheckFields(root, {"database", "title", "template", "views", "documents", "profiles"}, "",
                     error)) {
        return false;
    }
    auto database = root.find("database");
    if (database == root.end() || !database->is_string() || database->get<std::string>().empty()) {
        return Fail(error, "database: must name the database, e.g. \"zodo.nsf\"");
    }
    plan->database = database->get<std::string>();
    plan->has_title = root.contains("title");
    plan->has_template = root.contains("template");
    if (!OptionalString(root, "title", "", &plan->title, error) ||
        !OptionalString(root, "template", "", &plan->design_template, error)) {
        return false;
    }
    if (plan->title.find('\n') != std::string::npos ||
        plan->design_template.find('\n') != std::string::npos) {
        return Fail(error, "title/template: must be one line");
    }
    for (const char* array : {"views", "documents", "profiles"}) {
        if (root.contains(array) && !root[array].is_array()) {
            return Fail(error, std::string(array) + ": must be an array");
        }
    }
    plan->has_views = root.contains("views");
    plan->has_profiles = root.contains("profiles");
    if (root.contains("views")) {
        const Json& views = root["views"];
        for (std::size_t i = 0; i < views.size(); ++i) {
            const std::string at = Named("", "views", i, views[i], "name", "view");
            if (!CheckFields(views[i], {"name", "selection", "columns"}, at, error)) {
                return false;
            }
            ViewPlan view;
            if (!OptionalString(views[i], "name", at, &view.name, error)) {
                return false;
            }
            if (view.name.empty()) {
                return Fail(error, at + ".name: a view needs a name");
            }
            Json design = views[i];
            design.erase("name");
            ViewDesign parsed;
            std::string design_error;
            if (!ParseViewDesign(design.dump(), &parsed, &design_error)) {
                return Fail(error, at + "." + design_error);
            }
            view.name = codec::Utf8ToLmbcs(view.name);
            view.design = SerializeViewDesign(parsed);
            plan->views.push_back(std::move(view));
        }
    }
    std::set<std::string> unids;
    if (root.contains("documents")) {
        const Json& documents = root["documents"];
        for (std::size_t i = 0; i < documents.size(); ++i) {
            const Json& doc = documents[i];
            const std::string at = doc.is_object() && doc.contains("key")
                                       ? Named("", "documents", i, doc, "key", "document")
                                       : Named("", "documents", i, doc, "unid", "document");
            if (!CheckFields(doc, {"unid", "key", "class", "flags", "parent", "items"}, at,
                             error)) {
                return false;
            }
            DocumentPlan document;
            document.where = at;
            if (doc.contains("unid") && doc.contains("key")) {
                return Fail(error, at + ": give a \"unid\" or a \"key\", not both");
            }
            if (doc.contains("key")) {
                std::string key;
                if (!OptionalString(doc, "key", at, &key, error)) {
                    return false;
                }
                if (key.empty()) {
                    return Fail(error, at + ".key: must not be empty");
                }
                document.unid = UnidFromKey(key);
                if (!unids.insert(UnidText(document.unid)).second) {
                    return Fail(error, at + ".key: used twice in this file");
                }
                document.has_unid = true;
            } else if (doc.contains("unid")) {
                if (!ParseUnid(doc["unid"], &document.unid)) {
                    return Fail(error, at + ".unid: must be 32 hexadecimal digits");
                }
                if (!unids.insert(UnidText(document.unid)).second) {
                    return Fail(error, at + ".unid: used twice in this file");
                }
                document.has_unid = true;
            }
            if (doc.contains("class")) {
                const Json& c = doc["class"];
                if (!c.is_number_unsigned() || c.get<std::uint64_t>() == 0 ||
                    c.get<std::uint64_t>() > 0x7FFF || c.get<WORD>() == NOTE_CLASS_VIEW) {
                    return Fail(error, at + ".class: must be a note class number other than 8 "
                                            "(views go in \"views\")");
                }
                document.note_class = c.get<WORD>();
            }
            if (doc.contains("flags") &&
                !ReadFlags(doc["flags"], kNoteFlags, at + ".flags", &document.flags, error)) {
                return false;
            }
            if (doc.contains("parent")) {
                if (!ParseUnid(doc["parent"], &document.parent)) {
                    return Fail(error, at + ".parent: must be the UNID (32 hexadecimal digits) of "
                                            "another document");
                }
                document.has_parent = true;
            }
            if (!PlanItems(doc.contains("items") ? doc["items"] : Json::array(), at, context,
                           &document.items, error)) {
                return false;
            }
            plan->documents.push_back(std::move(document));
        }
    }
    if (root.contains("profiles")) {
        const Json& profiles = root["profiles"];
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            const std::string at = Named("", "profiles", i, profiles[i], "name", "profile");
            if (!CheckFields(profiles[i], {"name", "user", "items"}, at, error)) {
                return false;
            }
            ProfilePlan profile;
            if (!OptionalString(profiles[i], "name", at, &profile.name, error) ||
                !OptionalString(profiles[i], "user", at, &profile.user, error)) {
                return false;
            }
            if (profile.name.empty()) {
                return Fail(error, at + ".name: a profile needs a name");
            }
            profile.name = codec::Utf8ToLmbcs(profile.name);
            profile.user = codec::Utf8ToLmbcs(profile.user);
            if (!PlanItems(profiles[i].contains("items") ? profiles[i]["items"] : Json::array(), at,
                           context, &profile.items, error)) {
                return false;
            }
            plan->profiles.push_back(std::move(profile));
        }
    }
    return true;
}

// Appends the planned items to an open note; attachments get their object.
bool WriteItems(DBHANDLE db, NOTEHANDLE note, const std::vector<ItemPlan>& items,
                const std::string& where, std::string* error) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ItemPlan& item = items[i];
        RawValue value = item.value;
        if (item.has_object) {
            DWORD id = 0;
            STATUS status = NSFDbAllocObject(db, static_cast<DWORD>(item.object_data.size()),
                                             NOTE_CLASS_DOCUMENT, 0, &id);
            MemoryGuard data;
            if (status == NOERROR) {
                status = OSMemAlloc(0, static_cast<DWORD>(item.object_data.size()), data.out());
            }
            if (status == NOERROR && !item.object_data.empty()) {
                std::memcpy(OSLockObject(data.get()), item.object_data.data(),
                            item.object_data.size());
                status = NSFDbWriteObject(db, id, data.get(), 0,
                                          static_cast<DWORD>(item.object_data.size()));
            }
            if (status != NOERROR) {
                char text[128];
                OSLoadString(0, status, text, sizeof text);
                return Fail(error,
                            where + "[" + std::to_string(i) + "]: attachment not stored: " + text);
            }
            // Point the file object at its new object.
            const BYTE* src = value.data() + 2;
            FILEOBJECT header;
            ODSRead(src, value.data() + value.size(), header);
            header.Header.RRV = id;
            BYTE* dst = value.data() + 2;
            ODSWrite(dst, value.data() + value.size(), header);
        }
        std::vector<const RawValue*> values{&value};
        for (const RawValue& more : item.more_values) {
            values.push_back(&more);
        }
        for (const RawValue* v : values) {
            const STATUS status = NSFItemAppend(
                note, item.flags, item.name.data(), static_cast<WORD>(item.name.size()),
                ValueType(v->data(), v->size()), v->data() + 2, static_cast<DWORD>(v->size() - 2));
            if (status != NOERROR) {
                return Fail(error, where + "[" + std::to_string(i) + "]: not stored");
            }
        }
    }
    return true;
}

std::string StatusText(STATUS status) {
    char text[128];
    OSLoadString(0, status, text, sizeof text);
    return text;
}

bool RemoveWhatTheFileLacks(DBHANDLE db, const Plan& plan, ImportSummary* summary,
                            std::string* error);

bool WritePlan(DBHANDLE db, const Plan& plan, ImportSummary* summary, std::string* error) {
    if (plan.has_title || plan.has_template) {
        char info[NSF_INFO_SIZE] = {};
        NSFDbInfoGet(db, info);
        if (plan.has_title) {
            NSFDbInfoModify(info, INFOPARSE_TITLE, plan.title.c_str());
        }
        if (plan.has_template) {
            NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, plan.design_template.c_str());
        }
        if (const STATUS s = NSFDbInfoSet(db, info); s != NOERROR) {
            return Fail(error, "title: not stored: " + StatusText(s));
        }
    }
    for (std::size_t i = 0; i < plan.views.size(); ++i) {
        const ViewPlan& view = plan.views[i];
        NOTEID id = 0;
        NoteGuard note;
        STATUS status = NIFFindDesignNoteExt(db, view.name.c_str(), NOTE_CLASS_VIEW,
                                             DFLAGPAT_VIEWS_AND_FOLDERS, &id);
        if (status == NOERROR) {
            status = NSFNoteOpen(db, id, 0, note.out());
        } else if (status == ERR_NOT_FOUND) {
            status = NSFNoteCreate(db, note.out());
            NSFNoteSetClass(note.get(), NOTE_CLASS_VIEW);
        }
        if (status == NOERROR) {
            NSFItemSetText(note.get(), "$TITLE", view.name.c_str(), MAXWORD);
            status = NSFItemSetText(note.get(), "$ViewDesign", view.design.c_str(), MAXWORD);
        }
        if (status == NOERROR) {
            status = NSFNoteUpdate(note.get(), 0);
        }
        if (status != NOERROR) {
            return Fail(error,
                        "views[" + std::to_string(i) + "]: not stored: " + StatusText(status));
        }
        ++summary->views;
    }
    std::set<std::string> file_unids;
    for (const auto& doc : plan.documents) {
        if (doc.has_unid) {
            file_unids.insert(UnidText(doc.unid));
        }
    }
    for (const DocumentPlan& doc : plan.documents) {
        NoteGuard note;
        STATUS status = ERR_NOTE_NOT_FOUND;
        if (doc.has_unid) {
            status = NSFNoteOpenByUNID(db, &doc.unid, 0, note.out());
        }
        if (status == ERR_NOTE_NOT_FOUND) {
            ++summary->added;
            status = NSFNoteCreate(db, note.out());
            if (status == NOERROR && doc.has_unid) {
                FindNote(note.get())->unid = doc.unid;
            }
        } else if (status == NOERROR) {
            // An existing document of that UNID is replaced as a whole.
            FindNote(note.get())->items.clear();
            ++summary->replaced;
        }
        if (status != NOERROR) {
            return Fail(error, doc.where + ": not stored: " + StatusText(status));
        }
        NSFNoteSetClass(note.get(), doc.note_class);
        NSFNoteSetFlags(note.get(), doc.flags);
        if (!WriteItems(db, note.get(), doc.items, doc.where + ".items", error)) {
            return false;
        }
        if (doc.has_parent) {
            NoteGuard parent;
            if (file_unids.count(UnidText(doc.parent)) == 0 &&
                NSFNoteOpenByUNID(db, &doc.parent, 0, parent.out()) != NOERROR) {
                return Fail(error,
                            doc.where + ".parent: no document with UNID " + UnidText(doc.parent));
            }
            NSFNoteMakeResponse(note.get(), &doc.parent);
        }
        status = NSFNoteUpdate(note.get(), 0);
        if (status != NOERROR) {
            return Fail(error, doc.where + ": not stored: " + StatusText(status));
        }
        ++summary->documents;
    }
    for (std::size_t i = 0; i < plan.profiles.size(); ++i) {
        const ProfilePlan& profile = plan.profiles[i];
        const std::string at = "profiles[" + std::to_string(i) + "]";
        NoteGuard note;
        STATUS status =
            NSFProfileOpen(db, profile.name.c_str(), 0, profile.user.c_str(), 0, note.out());
        if (status != NOERROR) {
            return Fail(error, at + ": not stored: " + StatusText(status));
        }
        auto& items = FindNote(note.get())->items;
        std::erase_if(items, [](const std::unique_ptr<Item>& item) {
            return !SameName(item->name, "$ProfileName") && !SameName(item->name, "$ProfileUser");
        });
        if (!WriteItems(db, note.get(), profile.items, at + ".items", error)) {
            return false;
        }
        status = NSFProfileUpdate(note.get(), profile.name.c_str(), 0, profile.user.c_str(), 0);
        if (status != NOERROR) {
            return Fail(error, at + ": not stored: " + StatusText(status));
        }
        ++summary->profiles;
    }
    return true;
}

}  // namespace

bool ImportNoteItems(DBHANDLE db, NOTEHANDLE note, const Json& document,
                     const std::filesystem::path& base_dir, std::string* error) {
    if (!document.is_object() || !document.contains("items")) {
        return Fail(error, "must be an object with \"items\" (one document of the JSON form)");
    }
    KindContext context;
    context.base_dir = base_dir;
    std::vector<ItemPlan> items;
    return PlanItems(document["items"], "items", context, &items, error) &&
           WriteItems(db, note, items, "items", error);
}

UNID UnidFromKey(std::string_view key) {
    unsigned __int128 hash =
        (static_cast<unsigned __int128>(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
    const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13B;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= prime;
    }
    UNID unid;
    for (int i = 0; i < 4; ++i) {
        unid.words[i] = static_cast<DWORD>(hash >> (32 * i));
    }
    return unid;
}

bool ImportDatabase(const std::string& text, const std::filesystem::path& base_dir,
                    ImportSummary* summary, std::string* error, ImportMode mode) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail(error, std::string("not valid JSON: ") + e.what());
    }
    KindContext context;
    context.base_dir = base_dir;
    Plan plan;
    if (!MakePlan(root, context, &plan, error)) {
        return false;
    }
    summary->database = plan.database;
    std::string relative;
    std::filesystem::path file;
    STATUS status = ResolveDatabasePath(plan.database.c_str(), &relative, &file);
    if (status != NOERROR) {
        return Fail(error, "database: " + StatusText(status));
    }
    DatabaseGuard db;
    status = NSFDbOpen(plan.database.c_str(), db.out());
    if (status == ERR_NOEXIST) {
        status = NSFDbCreate(plan.database.c_str(), DBCLASS_NOTEFILE, false);
        if (status == NOERROR) {
            summary->created = true;
            status = NSFDbOpen(plan.database.c_str(), db.out());
        }
    }
    if (status != NOERROR) {
        return Fail(error, "database: \"" + plan.database + "\": " + StatusText(status));
    }
    bool ok = BeginBatch(db.get()) == NOERROR;
    if (!ok) {
        *error = "database: can't start the import transaction";
    } else {
        ok = (mode != ImportMode::kReplace ||
              RemoveWhatTheFileLacks(db.get(), plan, summary, error)) &&
             WritePlan(db.get(), plan, summary, error);
        if (ok) {
            status = CommitBatch(db.get());
            if (status != NOERROR) {
                ok = Fail(error,
                          "database: the import could not be committed: " + StatusText(status));
            }
        } else {
            RollbackBatch(db.get());
        }
    }
    db.reset();
    if (!ok && summary->created) {
        DropIdleDatabases(file);
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove(file.string() + suffix, ec);
        }
    }
    return ok;
}

namespace {

struct NoteRow {
    NOTEID id;
    WORD note_class;
    bool profile;
};

bool ReadRows(Database& database, std::vector<NoteRow>* rows) {
    std::lock_guard lock(database.conn.mutex());
    Stmt stmt = database.conn.Prepare(
        "SELECT id, class, profile IS NOT NULL FROM notes WHERE deleted = 0 ORDER BY id");
    if (!stmt.ok()) {
        return false;
    }
    int rc;
    while ((rc = stmt.Step()) == SQLITE_ROW) {
        rows->push_back(
            {static_cast<NOTEID>(stmt.Int(0)), static_cast<WORD>(stmt.Int(1)), stmt.Int(2) != 0});
    }
    return rc == SQLITE_DONE;
}

Json ItemsToJson(const Note& note, const KindContext& base_context, bool skip_profile_names) {
    KindContext context = base_context;
    if (context.readable) {
        for (const auto& item : note.items) {
            if (SameName(item->name, "$Fonts") && item->value.size() > 2) {
                context.fonts.assign(item->value.begin() + 2, item->value.end());
            }
        }
    }
    Json items = Json::array();
    for (std::size_t index = 0; index < note.items.size(); ++index) {
        const auto& item = note.items[index];
        if (SameName(item->name, "$Ref") ||
            (skip_profile_names &&
             (SameName(item->name, "$ProfileName") || SameName(item->name, "$ProfileUser")))) {
            continue;
        }
        std::vector<const RawValue*> run{&item->value};
        for (std::size_t next = index + 1;
             next < note.items.size() && SameName(note.items[next]->name, item->name) &&
             note.items[next]->flags == item->flags;
             ++next) {
            run.push_back(&note.items[next]->value);
        }
        for (const ItemKind& kind : ItemKinds()) {
            Json out;
            out["name"] = codec::LmbcsToUtf8(item->name);
            out["type"] = kind.name;
            if (kind.write_run) {
                const std::size_t taken = kind.write_run(run, context, &out);
                if (taken == 0) {
                    continue;
                }
                index += std::min(taken, run.size()) - 1;
            } else if (!kind.write(item->value, context, &out)) {
                continue;
            }
            if (item->flags != kind.default_flags) {
                out["flags"] = WriteFlags(item->flags, kItemFlags);
            }
            items.push_back(std::move(out));
            break;
        }
    }
    return items;
}

bool OpenForRead(const std::string& path, DatabaseGuard* db, std::shared_ptr<Database>* database,
                 std::string* error) {
    const STATUS status = NSFDbOpen(path.c_str(), db->out());
    if (status != NOERROR) {
        return Fail(error, "\"" + path + "\": " + StatusText(status) +
                               (ERR(status) == ERR_NOEXIST
                                    ? " in the data directory (database paths are relative to "
                                      "it; `zodo db import FILE.json` creates the database "
                                      "the file names)"
                                    : ""));
    }
    *database = FindDatabase(db->get());
    return true;
}

std::string TextItem(const Note& note, const char* name) {
    const int index = note.Find(name);
    std::vector<std::string> texts;
    if (index < 0 ||
        !ReadTextListValue(note.items[index]->value.data(), note.items[index]->value.size(),
                           &texts) ||
        texts.empty()) {
        return std::string();
    }
    return texts.front();
}

// The replacing import's first step, in its transaction: every document
// whose UNID the file does not name is deleted; so is every view whose
// name the file lacks when it has a "views" section, and every profile
// whose name and user it lacks when it has a "profiles" section. A file of
// documents alone (written by hand) leaves the design alone: a database
// without its views finds nothing.
bool RemoveWhatTheFileLacks(DBHANDLE db, const Plan& plan, ImportSummary* summary,
                            std::string* error) {
    std::set<std::string> unids, views, profiles;
    for (const DocumentPlan& doc : plan.documents) {
        if (doc.has_unid) {
            unids.insert(UnidText(doc.unid));
        }
    }
    for (const ViewPlan& view : plan.views) {
        views.insert(view.name);
    }
    for (const ProfilePlan& profile : plan.profiles) {
        profiles.insert(profile.name + '\0' + profile.user);
    }
    const std::shared_ptr<Database> database = FindDatabase(db);
    std::vector<NoteRow> rows;
    if (!database || !ReadRows(*database, &rows)) {
        return Fail(error, "database: its notes can't be read for --replace");
    }
    for (const NoteRow& row : rows) {
        NoteGuard handle;
        STATUS status = NSFNoteOpen(db, row.id, 0, handle.out());
        if (status != NOERROR) {
            return Fail(error, "note " + std::to_string(row.id) + ": " + StatusText(status));
        }
        const Note& note = *FindNote(handle.get());
        const bool keep = row.profile ? !plan.has_profiles ||
                                            profiles.count(TextItem(note, "$ProfileName") + '\0' +
                                                           TextItem(note, "$ProfileUser")) > 0
                          : row.note_class == NOTE_CLASS_VIEW
                              ? !plan.has_views || views.count(TextItem(note, "$TITLE")) > 0
                              : unids.count(UnidText(note.unid)) > 0;
        if (keep) {
            continue;
        }
        handle.reset();
        status = NSFNoteDelete(db, row.id, 0);
        if (status != NOERROR) {
            return Fail(error, "note " + std::to_string(row.id) +
                                   ": can't be deleted for --replace: " + StatusText(status));
        }
        ++summary->removed;
    }
    return true;
}

}  // namespace

bool ExportDatabase(const std::string& path, Json* out, std::string* error, bool readable) {
    DatabaseGuard db;
    std::shared_ptr<Database> database;
    if (!OpenForRead(path, &db, &database, error)) {
        return false;
    }
    std::vector<NoteRow> rows;
    if (!ReadRows(*database, &rows)) {
        return Fail(error, "\"" + path + "\": the database can't be read");
    }
    KindContext context;
    context.readable = readable;
    context.read_object = [&db](DWORD id, std::vector<BYTE>* data) {
        MemoryGuard buffer;
        if (NSFDbReadObject(db.get(), id, 0, MAXDWORD, buffer.out()) != NOERROR) {
            return false;
        }
        DWORD size = 0;
        OSMemGetSize(buffer.get(), &size);
        const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(buffer.get()));
        data->assign(bytes, bytes + size);
        return true;
    };
    Json root;
    root["database"] = database->path;
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoGet(db.get(), info);
    char field[NSF_INFO_SIZE];
    NSFDbInfoParse(info, INFOPARSE_TITLE, field, sizeof field);
    if (*field != '\0') {
        root["title"] = codec::LmbcsToUtf8(field);
    }
    NSFDbInfoParse(info, INFOPARSE_DESIGN_CLASS, field, sizeof field);
    if (*field != '\0') {
        root["template"] = codec::LmbcsToUtf8(field);
    }
    Json views = Json::array(), documents = Json::array(), profiles = Json::array();
    for (const NoteRow& row : rows) {
        NoteGuard handle;
        const STATUS status = NSFNoteOpen(db.get(), row.id, 0, handle.out());
        if (status != NOERROR) {
            return Fail(error, "note " + std::to_string(row.id) + ": " + StatusText(status));
        }
        const Note& note = *FindNote(handle.get());
        if (row.profile) {
            Json profile;
            profile["name"] = codec::LmbcsToUtf8(TextItem(note, "$ProfileName"));
            const std::string user = TextItem(note, "$ProfileUser");
            if (!user.empty()) {
                profile["user"] = codec::LmbcsToUtf8(user);
            }
            profile["items"] = ItemsToJson(note, context, true);
            profiles.push_back(std::move(profile));
        } else if (row.note_class == NOTE_CLASS_VIEW) {
            ViewDesign design;
            Json view;
            view["name"] = codec::LmbcsToUtf8(TextItem(note, "$TITLE"));
            if (ParseViewDesign(TextItem(note, "$ViewDesign"), &design, nullptr)) {
                const Json parsed = Json::parse(SerializeViewDesign(design));
                for (const auto& [key, value] : parsed.items()) {
                    view[key] = value;
                }
            }
            views.push_back(std::move(view));
        } else {
            Json doc;
            doc["unid"] = UnidText(note.unid);
            if (note.note_class != NOTE_CLASS_DATA) {
                doc["class"] = note.note_class;
            }
            if (note.flags != 0) {
                doc["flags"] = WriteFlags(note.flags, kNoteFlags);
            }
            const int ref = note.Find("$Ref");
            UNID parent;
            if (ref >= 0 && ReadNoteRefValue(note.items[ref]->value.data(),
                                             note.items[ref]->value.size(), &parent)) {
                doc["parent"] = UnidText(parent);
            }
            doc["items"] = ItemsToJson(note, context, false);
            documents.push_back(std::move(doc));
        }
    }
    root["views"] = std::move(views);
    root["documents"] = std::move(documents);
    root["profiles"] = std::move(profiles);
    *out = std::move(root);
    return true;
}

bool ListViews(const std::string& path, Json* out, std::string* error) {
    DatabaseGuard db;
    std::shared_ptr<Database> database;
    if (!OpenForRead(path, &db, &database, error)) {
        return false;
    }
    std::vector<std::shared_ptr<const ViewDesign>> views;
    {
        std::lock_guard lock(database->conn.mutex());
        if (LoadViews(*database) != NOERROR) {
            return Fail(error, "\"" + path + "\": the views can't be read");
        }
        views = database->views;
    }
    Json list = Json::array();
    for (const auto& design : views) {
        Json view;
        view["name"] = codec::LmbcsToUtf8(design->name);
        const int key = design->KeyColumn();
        if (key >= 0) {
            const ViewColumn& column = design->columns[key];
            view["key"] = column.item.empty() ? Json{{"formula", column.formula}}
                                              : Json{{"item", column.item}};
            view["order"] = design->Descending() ? "descending" : "ascending";
        } else {
            view["key"] = nullptr;
        }
        view["selection"] = Json::parse(SerializeViewDesign(*design))["selection"];
        CollectionGuard collection;
        DWORD entries = 0;
        if (NIFOpenCollection(db.get(), design->note_id, 0, collection.out()) == NOERROR) {
            COLLECTIONPOSITION position;
            WORD signal = 0;
            do {
                DWORD returned = 0;
                MemoryGuard buffer;
                if (NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT,
                                   0xFFFFFFFF, READ_MASK_NOTEID, buffer.out(), nullptr, nullptr,
                                   &returned, &signal) != NOERROR) {
                    break;
                }
                entries += returned;
            } while (signal & SIGNAL_MORE_TO_DO);
        }
        view["entries"] = entries;
        list.push_back(std::move(view));
    }
    *out = std::move(list);
    return true;
}

}  // namespace notes::store::json
