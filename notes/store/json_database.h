// The JSON form of a database (docs/database-json.md): import, export and
// the list of views, for the administrator's `zodo db` commands.
//
// Import takes an administrator's file: it checks all of it before it
// writes anything, and writes everything in one transaction. A bad file
// (not JSON, a wrong type, an unknown item type, a parent that does not
// exist) gives false and a message naming the place, e.g.
// "documents[2].items[0].type: unknown item type \"colour\"", and leaves
// the database as it was; a database the import created is removed again.
// A document of a UNID (or of a "key", from which its UNID is derived) that
// the database holds is replaced; with ImportMode::kReplace the database's
// documents become exactly the file's, and so do its views and profiles
// when the file has a "views" or "profiles" section (the others are
// deleted in the same transaction). A file without a "views" section keeps
// the database's views.
//
// Export writes documents in note-id order with their items in order, so
// exporting an imported file gives back the same documents, items and
// values (attachment object ids and the file objects' times aside, which
// the export carries).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "notes/store/json_items.h"
#include "platform/types.h"

namespace notes::store::json {

struct ImportSummary {
    std::string database;
    bool created = false;
    std::size_t documents = 0;  // written: added + replaced
    std::size_t added = 0;      // new documents
    std::size_t replaced = 0;   // documents of the same UNID, rewritten
    std::size_t removed = 0;    // documents (and views, profiles) not in the file (kReplace)
    std::size_t views = 0;
    std::size_t profiles = 0;
};

enum class ImportMode { kMerge, kReplace };

// Imports `text` (the file's content); "file" paths of attachments are
// taken relative to `base_dir`.
bool ImportDatabase(const std::string& text, const std::filesystem::path& base_dir,
                    ImportSummary* summary, std::string* error,
                    ImportMode mode = ImportMode::kMerge);

// Appends the items of one document of the JSON form (`document`, an
// object with "items", as in a database file's "documents") to `note` of
// database `db`; attachments are stored as objects of `db`. Everything is
// checked before anything is written; false with `error` naming the place
// ("items[2].type: ...") on a bad document. The note is not updated: the
// caller saves it. Used by the tools that take a mail written in JSON.
bool ImportNoteItems(DBHANDLE db, NOTEHANDLE note, const Json& document,
                     const std::filesystem::path& base_dir, std::string* error);

// The UNID a document's "key" stands for: the same key always gives the
// same UNID (FNV-1a, 128 bits, of the key's UTF-8 text).
UNID UnidFromKey(std::string_view key);

// The JSON form of database `path`. With `readable`, rich text that the
// description cannot build back byte for byte (a signed mail's body, say)
// is described all the same, every item of one name as one "richtext"
// item marked "readable": true, for people to read, not to import.
bool ExportDatabase(const std::string& path, Json* out, std::string* error, bool readable = false);

// The views of database `path`: name, selection, key column and order,
// number of entries.
bool ListViews(const std::string& path, Json* out, std::string* error);

}  // namespace notes::store::json
