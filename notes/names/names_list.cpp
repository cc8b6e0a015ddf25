// NAMECreateNamesList: a user's name forms and the groups that hold them.
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "notes/names/directory.h"
#include "notes/names/distinguished_name.h"
#include "platform/item_values.h"
#include "platform/name_lookup.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace notes {

namespace {

using names::DirectoryIndex;

std::string Folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The list being built: names in order, each once without regard to case.
class NameSet {
  public:
    // false when the name was there already (or is empty).
    bool Add(std::string_view name) {
        if (name.empty() || names_.size() >= 0xFFFF || !seen_.insert(Folded(name)).second) {
            return false;
        }
        names_.emplace_back(name);
        return true;
    }
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> seen_;
};

std::vector<std::string> TextEntries(const std::vector<BYTE>& value) {
    std::vector<std::string> entries;
    if (!ReadTextListValue(value.data(), value.size(), &entries)) {
        entries.clear();
    }
    return entries;
}

// Adds every name form of the persons `user` stands for, then `user`'s
// own forms.
STATUS AddPersonForms(const names::OpenedDirectory& directory, const std::string& user,
                      NameSet* list) {
    std::vector<NOTEID> persons;
    const std::vector<std::string> given = names::KeyForms(user);
    for (const std::string& form : given) {
        for (DirectoryIndex index : {DirectoryIndex::FullName, DirectoryIndex::ShortName,
                                     DirectoryIndex::InternetAddress}) {
            const STATUS status = names::FindKey(directory, index, form, &persons);
            if (status != NOERROR) {
                return status;
            }
        }
    }
    std::unordered_set<NOTEID> seen;
    const std::vector<std::string> items = {"FullName", "ShortName", "InternetAddress"};
    for (NOTEID id : persons) {
        if (!seen.insert(id).second) {
            continue;
        }
        std::vector<std::vector<BYTE>> values;
        const STATUS status = names::ReadItems(directory, id, items, &values);
        if (ERR(status) == ERR_NOTE_NOT_FOUND || ERR(status) == ERR_NOTE_DELETED) {
            continue;
        }
        if (status != NOERROR) {
            return status;
        }
        for (const std::string& full_name : TextEntries(values[0])) {
            list->Add(names::Canonicalize(full_name));
            list->Add(names::Abbreviate(full_name));
        }
        for (std::size_t i = 1; i < values.size(); ++i) {
            for (const std::string& other : TextEntries(values[i])) {
                list->Add(other);
            }
        }
    }
    // The directory's spelling first; the forms as asked after, where they
    // differ from it.
    for (const std::string& form : given) {
        list->Add(form);
    }
    return NOERROR;
}

// Adds, breadth first, every group whose Members hold a name of the list,
// then the groups holding those. Each group is visited once, so groups
// that contain each other end the walk instead of looping.
STATUS AddGroups(const names::OpenedDirectory& directory, NameSet* list) {
    std::deque<std::string> pending(list->names().begin(), list->names().end());
    std::unordered_set<NOTEID> visited;
    const std::vector<std::string> items = {"ListName"};
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        std::vector<NOTEID> groups;
        for (const std::string& form : names::KeyForms(name)) {
            const STATUS status = names::FindKey(directory, DirectoryIndex::Members, form, &groups);
            if (status != NOERROR) {
                return status;
            }
        }
        for (NOTEID id : groups) {
            if (!visited.insert(id).second) {
                continue;
            }
            std::vector<std::vector<BYTE>> values;
            const STATUS status = names::ReadItems(directory, id, items, &values);
            if (ERR(status) == ERR_NOTE_NOT_FOUND || ERR(status) == ERR_NOTE_DELETED) {
                continue;
            }
            if (status != NOERROR) {
                return status;
            }
            // The group is listed under its first name; members may name it
            // by any of its names, so all of them are followed.
            const std::vector<std::string> group_names = TextEntries(values[0]);
            if (group_names.empty()) {
                continue;
            }
            list->Add(group_names.front());
            for (const std::string& group_name : group_names) {
                pending.push_back(group_name);
            }
        }
    }
    return NOERROR;
}

}  // namespace

STATUS NAMECreateNamesList(const char*, const char* user_name, MEMHANDLE* names_list) {
    if (names_list == nullptr) {
        return ERR_BAD_PARAM;
    }
    *names_list = MEMHANDLE::Null;
    if (user_name == nullptr || names::KeyForms(user_name).empty() ||
        std::strlen(user_name) > names::kMaxNameBytes) {
        return ERR_BAD_PARAM;
    }
    std::shared_ptr<const names::OpenedDirectory> directory;
    STATUS status = names::OpenDirectory(&directory);
    if (status != NOERROR) {
        return status;
    }
    NameSet list;
    status = AddPersonForms(*directory, user_name, &list);
    if (status == NOERROR) {
        status = AddGroups(*directory, &list);
    }
    if (status != NOERROR) {
        return status;
    }
    std::size_t size = sizeof(NAMES_LIST);
    for (const std::string& name : list.names()) {
        size += name.size() + 1;
    }
    MEMHANDLE handle = MEMHANDLE::Null;
    status = OSMemAlloc(0, static_cast<DWORD>(size), &handle);
    if (status != NOERROR) {
        return status;
    }
    BYTE* data = static_cast<BYTE*>(OSLockObject(handle));
    if (data == nullptr) {
        OSMemFree(handle);
        return ERR_NO_MEMORY;
    }
    NAMES_LIST header;
    header.NumNames = static_cast<WORD>(list.names().size());
    std::memcpy(data, &header, sizeof header);
    std::size_t at = sizeof header;
    for (const std::string& name : list.names()) {
        std::memcpy(data + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
    }
    OSUnlockObject(handle);
    *names_list = handle;
    return NOERROR;
}

}  // namespace notes
