/*
 * Finds a user's mail server and mail file through the directory's "$Users" name space, then opens
 * the file through a network path built from the two. LookupUserMailFile returns the raw item
 * values. OpenUserMailFile turns each way it can fail into a platform status before any open is
 * attempted.
 */
#include "localsig/mail_file.h"

#include "platform/name_lookup.h"
#include "platform/nsf_db.h"
#include "platform/osmem.h"
#include "platform/status.h"

namespace zodo {

bool LookupUserMailFile(const std::string& user, std::string* server, std::string* file,
                        notes::STATUS* status) {
    server->clear();
    file->clear();
    notes::MemoryGuard lookup;
    // Two item names separated by a NUL; the literal's own terminator ends the list. Item indexes
    // 0 and 1 below follow this order.
    static constexpr char kItems[] = "MailServer\0MailFile";
    notes::STATUS s = notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "$Users", 1,
                                         user.c_str(), 2, kItems, lookup.out());
    if (status != nullptr) {
        *status = s;
    }
    // A successful call that returns no buffer also counts as failure, with `*status` left at
    // NOERROR.
    if (s != notes::NOERROR || !lookup) {
        return false;
    }
    notes::LockedObject data(lookup.get());
    notes::DWORD matches = 0;
    const void* name =
        data.get() != nullptr ? notes::NAMELocateNextName2(data.get(), nullptr, &matches) : nullptr;
    const void* match = name != nullptr && matches > 0
                            ? notes::NAMELocateNextMatch2(data.get(), name, nullptr)
                            : nullptr;
    // A name with no matching entry is reported as ERR_NOT_FOUND, although the lookup call itself
    // succeeded.
    if (match == nullptr) {
        if (status != nullptr) {
            *status = notes::ERR_NOT_FOUND;
        }
        return false;
    }
    char text[1024] = {};
    // An item that cannot be read leaves its output empty while the function still returns true,
    // so callers must check for empty values.
    if (notes::NAMEGetTextItem2(match, 0, 0, text, sizeof text) == notes::NOERROR) {
        *server = text;
    }
    text[0] = '\0';
    if (notes::NAMEGetTextItem2(match, 1, 0, text, sizeof text) == notes::NOERROR) {
        *file = text;
    }
    return true;
}

notes::STATUS OpenUserMailFile(const std::string& user, notes::DatabaseGuard& mail,
                               std::string* path) {
    std::string server;
    std::string file;
    notes::STATUS status = notes::NOERROR;
    if (!LookupUserMailFile(user, &server, &file, &status)) {
        // The lookup can fail with NOERROR (no buffer returned), and that case becomes
        // ERR_NOT_FOUND.
        return status != notes::NOERROR ? status : notes::ERR_NOT_FOUND;
    }
    if (file.empty()) {
        return notes::ERR_NOEXIST;
    }
    char net_path[notes::MAXPATH] = {};
    status = notes::OSPathNetConstruct(nullptr, server.c_str(), file.c_str(), net_path);
    if (status != notes::NOERROR) {
        return status;
    }
    if (path != nullptr) {
        *path = net_path;
    }
    return notes::NSFDbOpen(net_path, mail.out());
}

}  // namespace zodo
