// The directory's index views and the process's open names.nsf.
#include "notes/names/directory.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "codec/text_trim.h"
#include "notes/core/runtime.h"
#include "notes/names/distinguished_name.h"
#include "notes/store/database.h"
#include "notes/store/note.h"
#include "notes/store/read_snapshot.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace notes::names {

namespace {

struct IndexView {
    const char* name;
    const char* design;
};

// The views' names carry our prefix so they never meet an administrator's
// own views; their designs are written once, when they are created.
constexpr std::array<IndexView, kDirectoryIndexCount> kViews = {{
    {"($ZodoDirFullName)",
     R"({"selection":{"forms":["Person"]},"columns":[{"item":"FullName","sort":"ascending","multi":true}]})"},
    {"($ZodoDirShortName)",
     R"({"selection":{"forms":["Person"]},"columns":[{"item":"ShortName","sort":"ascending","multi":true}]})"},
    {"($ZodoDirInternetAddress)",
     R"({"selection":{"forms":["Person"]},"columns":[{"item":"InternetAddress","sort":"ascending","multi":true}]})"},
    {"($ZodoDirListName)",
     R"({"selection":{"forms":["Group"]},"columns":[{"item":"ListName","sort":"ascending","multi":true}]})"},
    {"($ZodoDirMembers)",
     R"({"selection":{"forms":["Group"]},"columns":[{"item":"Members","sort":"ascending","multi":true}]})"},
    {"($ZodoDirPeople)",
     R"({"selection":{"forms":["Person"]},"columns":[{"item":"FullName","sort":"ascending"}]})"},
    {"($ZodoDirGroups)",
     R"({"selection":{"forms":["Group"]},"columns":[{"item":"ListName","sort":"ascending"}]})"},
}};

STATUS CreateView(DBHANDLE db, const IndexView& view) {
    NoteGuard note;
    STATUS status = NSFNoteCreate(db, note.out());
    if (status == NOERROR) {
        status = NSFNoteSetClass(note.get(), NOTE_CLASS_VIEW);
    }
    if (status == NOERROR) {
        status = NSFItemSetText(note.get(), "$TITLE", view.name, MAXWORD);
    }
    if (status == NOERROR) {
        status = NSFItemSetText(note.get(), "$ViewDesign", view.design, MAXWORD);
    }
    if (status == NOERROR) {
        status = NSFNoteUpdate(note.get(), 0);
    }
    return status;
}

// The open directory and the identity of the file it was opened from.
struct Cache {
    std::mutex mutex;
    std::shared_ptr<const OpenedDirectory> directory;
    std::filesystem::path file;
    dev_t device = 0;
    ino_t inode = 0;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

STATUS OpenFresh(std::shared_ptr<OpenedDirectory>* out) {
    auto directory = std::make_shared<OpenedDirectory>();
    STATUS status = NSFDbOpen(kDirectoryPath, directory->db.out());
    if (status != NOERROR) {
        return status;
    }
    status = CreateDirectoryViews(directory->db.get());
    if (status != NOERROR) {
        return status;
    }
    for (std::size_t i = 0; i < kDirectoryIndexCount; ++i) {
        NOTEID view = 0;
        status = NIFFindDesignNoteExt(directory->db.get(), kViews[i].name, NOTE_CLASS_VIEW,
                                      DFLAGPAT_VIEWS_AND_FOLDERS, &view);
        if (status == NOERROR) {
            status = NIFOpenCollection(directory->db.get(), view, 0, directory->views[i].out());
        }
        if (status != NOERROR) {
            return status;
        }
    }
    *out = std::move(directory);
    return NOERROR;
}

}  // namespace

const char* DirectoryViewName(DirectoryIndex index) {
    return kViews[static_cast<std::size_t>(index)].name;
}

STATUS CreateDirectoryViews(DBHANDLE db) {
    for (const IndexView& view : kViews) {
        NOTEID id = 0;
        STATUS status =
            NIFFindDesignNoteExt(db, view.name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id);
        if (ERR(status) == ERR_NOT_FOUND) {
            status = CreateView(db, view);
        }
        if (status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}

STATUS OpenDirectory(std::shared_ptr<const OpenedDirectory>* directory) {
    if (directory == nullptr) {
        return ERR_BAD_PARAM;
    }
    Cache& cache = TheCache();
    const std::filesystem::path file = server::DataDirectory() / kDirectoryPath;
    struct stat info {};
    std::lock_guard lock(cache.mutex);
    // Within a read snapshot (platform/nsf_db.h) the file is looked at
    // once: the scope's look-ups all use the same directory.
    if (store::StatOncePerSnapshot(file.string(), &info) != 0) {
        cache.directory.reset();
        return ERR_NOEXIST;
    }
    if (cache.directory && cache.file == file && cache.device == info.st_dev &&
        cache.inode == info.st_ino) {
        *directory = cache.directory;
        return NOERROR;
    }
    cache.directory.reset();
    std::shared_ptr<OpenedDirectory> fresh;
    const STATUS status = OpenFresh(&fresh);
    if (status != NOERROR) {
        return status;
    }
    cache.directory = std::move(fresh);
    cache.file = file;
    cache.device = info.st_dev;
    cache.inode = info.st_ino;
    *directory = cache.directory;
    return NOERROR;
}

void CloseDirectory() {
    Cache& cache = TheCache();
    std::lock_guard lock(cache.mutex);
    cache.directory.reset();
}

std::vector<std::string> KeyForms(std::string_view name) {
    std::vector<std::string> forms;
    const std::string_view given = codec::TrimSpace(name);
    if (given.empty()) {
        return forms;
    }
    auto add = [&forms](std::string form) {
        if (form.empty()) {
            return;
        }
        for (const std::string& have : forms) {
            if (store::SameName(have, form)) {
                return;
            }
        }
        forms.push_back(std::move(form));
    };
    add(std::string(given));
    add(Canonicalize(given));
    add(Abbreviate(given));
    return forms;
}

STATUS FindKey(const OpenedDirectory& directory, DirectoryIndex index, std::string_view key,
               std::vector<NOTEID>* ids) {
    if (ids == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (key.empty() || key.size() > kMaxNameBytes) {
        return NOERROR;  // no document is filed under such a key
    }
    const HCOLLECTION view = directory.views[static_cast<std::size_t>(index)].get();
    const std::string wanted(key);
    COLLECTIONPOSITION position;
    DWORD matches = 0;
    STATUS status = NIFFindByName(view, wanted.c_str(), FIND_CASE_INSENSITIVE, &position, &matches);
    if (ERR(status) == ERR_NOT_FOUND) {
        return NOERROR;
    }
    if (status != NOERROR) {
        return status;
    }
    // The matches follow one another from the first; a read stops at its
    // buffer's limit and the next one goes on after the last entry read.
    WORD navigator = NAVIGATE_CURRENT;
    DWORD skip = 0;
    while (matches > 0) {
        MemoryGuard buffer;
        DWORD length = 0;
        DWORD returned = 0;
        WORD signal = 0;
        status =
            NIFReadEntries(view, &position, navigator, skip, NAVIGATE_NEXT, matches,
                           READ_MASK_NOTEID, buffer.out(), &length, nullptr, &returned, &signal);
        if (status != NOERROR) {
            return status;
        }
        if (returned == 0) {
            break;
        }
        LockedObject data(buffer.get());
        if (data.get() == nullptr || length < returned * sizeof(NOTEID)) {
            return ERR_DB_IO;
        }
        for (DWORD i = 0; i < returned; ++i) {
            NOTEID id;
            std::memcpy(&id, data.bytes() + i * sizeof(NOTEID), sizeof id);
            ids->push_back(id);
        }
        matches -= returned < matches ? returned : matches;
        navigator = NAVIGATE_NEXT;
        skip = 1;
    }
    return NOERROR;
}

STATUS ReadIndex(const OpenedDirectory& directory, DirectoryIndex index, std::vector<NOTEID>* ids) {
    if (ids == nullptr) {
        return ERR_BAD_PARAM;
    }
    const HCOLLECTION view = directory.views[static_cast<std::size_t>(index)].get();
    COLLECTIONPOSITION position;
    for (;;) {
        MemoryGuard buffer;
        DWORD length = 0;
        DWORD returned = 0;
        WORD signal = 0;
        const STATUS status =
            NIFReadEntries(view, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF,
                           READ_MASK_NOTEID, buffer.out(), &length, nullptr, &returned, &signal);
        if (status != NOERROR) {
            return status;
        }
        if (returned == 0) {
            return NOERROR;
        }
        LockedObject data(buffer.get());
        if (data.get() == nullptr || length < returned * sizeof(NOTEID)) {
            return ERR_DB_IO;
        }
        for (DWORD i = 0; i < returned; ++i) {
            NOTEID id;
            std::memcpy(&id, data.bytes() + i * sizeof(NOTEID), sizeof id);
            ids->push_back(id);
        }
        if ((signal & SIGNAL_MORE_TO_DO) == 0) {
            return NOERROR;
        }
    }
}

STATUS ReadItems(const OpenedDirectory& directory, NOTEID id, const std::vector<std::string>& names,
                 std::vector<std::vector<BYTE>>* values) {
    if (values == nullptr) {
        return ERR_BAD_PARAM;
    }
    auto database = store::FindDatabase(directory.db.get());
    if (!database) {
        return ERR_INVALID_HANDLE;
    }
    // Read through the store directly, as the views do: a directory
    // look-up is not a note open that extension handlers should see.
    store::Note note;
    {
        std::lock_guard lock(database->conn.mutex());
        const STATUS status = store::LoadNote(*database, id, &note);
        if (status != NOERROR) {
            return status;
        }
    }
    values->clear();
    values->reserve(names.size());
    for (const std::string& name : names) {
        const int index = note.Find(name);
        values->push_back(index >= 0 ? note.items[index]->value : std::vector<BYTE>());
    }
    return NOERROR;
}

}  // namespace notes::names
