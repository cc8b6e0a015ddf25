// The directory's index in names.nsf, and this process's open directory.
//
// The name spaces are answered from views that names.nsf carries for the
// purpose (created by CreateDirectoryViews when a directory is first
// opened): one view per key item, its key column "multi" so that a
// document is entered once per value of the item. A person with FullName
// "CN=Ann Lee/O=Acme", "Ann Lee/Sales" and ShortName "alee" appears under
// each of those keys. Two more views list every person and every group
// once, in the order of their first name, for look-ups of all entries. The
// store keeps the views' indexes in the transaction that writes each
// document, whichever process writes it, so the directory is never stale
// and never scanned.
//
// A key is matched as written, in canonical form and in abbreviated form,
// without regard to ASCII letter case (KeyForms).
//
// OpenDirectory gives the process's shared handle on names.nsf of the
// data directory; it is opened on first use, reopened when the data
// directory changes or the file is replaced, and closed when the last
// user of an old handle lets go. It may be used from several threads.
//
// BUGS: two processes opening a names.nsf without the views at the same
// moment may both create them; the duplicates are identical and the first
// one wins every look-up. A view deleted while a process holds the
// directory open is recreated only when the directory is next reopened.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guards.h"
#include "platform/types.h"

namespace notes::names {

enum class DirectoryIndex : int {
    FullName = 0,     // persons by every FullName entry
    ShortName,        // persons by ShortName
    InternetAddress,  // persons by InternetAddress
    ListName,         // groups by every ListName entry
    Members,          // groups by every Members entry
    People,           // every person once, by first FullName
    Groups,           // every group once, by first ListName
};
constexpr std::size_t kDirectoryIndexCount = 7;

constexpr const char* kDirectoryPath = "names.nsf";

// The title of an index view.
const char* DirectoryViewName(DirectoryIndex index);

// Creates the index views that `db` lacks. A view whose design differs
// from ours (an older version) is left alone.
STATUS CreateDirectoryViews(DBHANDLE db);

struct OpenedDirectory {
    DatabaseGuard db;
    std::array<CollectionGuard, kDirectoryIndexCount> views;
};

// The process's directory (see above). ERR_NOEXIST when names.nsf does
// not exist.
STATUS OpenDirectory(std::shared_ptr<const OpenedDirectory>* directory);

// Drops the process's handle (tests that replace names.nsf call it; the
// next OpenDirectory opens the file again).
void CloseDirectory();

// The forms under which `name` is looked up: as written (spaces around it
// dropped), canonical, abbreviated; each once.
std::vector<std::string> KeyForms(std::string_view name);

// Appends to `*ids` the documents whose `index` key equals `key` without
// regard to ASCII case, in index order, skipping ids already in `*ids`.
STATUS FindKey(const OpenedDirectory& directory, DirectoryIndex index, std::string_view key,
               std::vector<NOTEID>* ids);

// Appends every document of an index in its order (People, Groups).
STATUS ReadIndex(const OpenedDirectory& directory, DirectoryIndex index, std::vector<NOTEID>* ids);

// The raw value (type word first) of the first item `name` of document
// `id`, for each of `names`; an absent item gives an empty value.
// ERR_NOTE_NOT_FOUND / ERR_NOTE_DELETED when the document has gone.
STATUS ReadItems(const OpenedDirectory& directory, NOTEID id, const std::vector<std::string>& names,
                 std::vector<std::vector<BYTE>>* values);

}  // namespace notes::names
