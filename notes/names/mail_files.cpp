#include "notes/names/mail_files.h"

#include <cstdio>

#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/names.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace notes::names {

STATUS CreateMailFile(const std::string& path, const std::string& title,
                      const std::string& template_name) {
    STATUS status = NSFDbCreate(path.c_str(), DBCLASS_NOTEFILE, false);
    if (status != NOERROR) {
        return status;
    }
    DatabaseGuard db;
    status = NSFDbOpen(path.c_str(), db.out());
    if (status != NOERROR) {
        return status;
    }
    char info[NSF_INFO_SIZE] = {};
    NSFDbInfoModify(info, INFOPARSE_TITLE, title.c_str());
    NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, template_name.c_str());
    return NSFDbInfoSet(db.get(), info);
}

STATUS CreateMailFilesForPeople(const std::string& template_name, std::vector<MailFileMade>* made) {
    MemoryGuard lookup;
    static constexpr char kItems[] = "FullName\0MailFile";
    STATUS status =
        NAMELookup2(nullptr, NAME_LOOKUP_ALL, 1, "($VIMPeople)", 1, "", 2, kItems, lookup.out());
    if (status != NOERROR) {
        return status;
    }
    LockedObject data(lookup.get());
    if (data.get() == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    const void* name = NAMELocateNextName2(data.get(), nullptr, nullptr);
    for (const void* match = name ? NAMELocateNextMatch2(data.get(), name, nullptr) : nullptr;
         match != nullptr; match = NAMELocateNextMatch2(data.get(), name, match)) {
        MailFileMade entry;
        char text[MAXPATH * 4] = {};
        if (NAMEGetTextItem2(match, 0, 0, text, sizeof text) == NOERROR) {
            entry.person = text;
        }
        text[0] = '\0';
        if (NAMEGetTextItem2(match, 1, 0, text, sizeof text) == NOERROR) {
            entry.path = text;
        }
        if (!entry.path.empty()) {
            char title[MAXUSERNAME] = {};
            if (DNAbbreviate(entry.person.c_str(), title, sizeof title, nullptr) != NOERROR) {
                std::snprintf(title, sizeof title, "%s", entry.person.c_str());
            }
            entry.status = CreateMailFile(entry.path, title, template_name);
        }
        if (made != nullptr) {
            made->push_back(std::move(entry));
        }
    }
    return NOERROR;
}

}  // namespace notes::names
