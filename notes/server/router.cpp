// One delivery pass of the router: mail.box -> outbound/*.eml.
#include "notes/server/router.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "notes/core/runtime.h"
#include "notes/mime/mail_export.h"
#include "notes/store/database.h"
#include "notes/store/documents.h"
#include "platform/guards.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace notes::server {

namespace {

std::mutex& PassMutex() {
    static std::mutex mutex;
    return mutex;
}

// Writes `text` to `file` through a temporary file in the same folder, so
// a reader sees the whole message or none of it.
bool WriteAtomically(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path temporary =
        file.parent_path() / ("." + file.filename().string() + ".tmp");
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fflush(out) == 0 && ok;
    ok = ::fsync(::fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temporary, file, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temporary, ec);
    }
    return ok;
}

std::string FileName(NOTEID id, const UNID& unid) {
    char name[64];
    std::snprintf(name, sizeof name, "%u-%08X%08X%08X%08X.eml", unsigned(id), unid.words[0],
                  unid.words[1], unid.words[2], unid.words[3]);
    return name;
}

}  // namespace

std::filesystem::path OutboundDirectory() {
    return DataDirectory() / "outbound";
}

std::size_t RouteMailbox(RouteReport* report, RouteLeave leave) {
    RouteReport local;
    RouteReport& r = report != nullptr ? *report : local;
    r = RouteReport{};
    std::lock_guard pass(PassMutex());

    DatabaseGuard mailbox;
    STATUS s = NSFDbOpen(MAILBOX_NAME, mailbox.out());
    if (ERR(s) == ERR_NOEXIST) {
        return 0;
    }
    std::vector<NOTEID> ids;
    if (s == NOERROR) {
        s = store::ListDocuments(mailbox.get(), &ids);
    }
    if (s != NOERROR) {
        r.failures.push_back({0, s, "open mail.box"});
        return 0;
    }
    const std::filesystem::path outbound = OutboundDirectory();
    std::error_code ec;
    std::filesystem::create_directories(outbound, ec);
    if (ec) {
        r.failures.push_back({0, ERR_DB_IO, "create " + outbound.string()});
        return 0;
    }
    for (NOTEID id : ids) {
        std::string text;
        std::filesystem::path file;
        {
            NoteGuard note;
            s = NSFNoteOpen(mailbox.get(), id, 0, note.out());
            if (ERR(s) == ERR_NOTE_NOT_FOUND || ERR(s) == ERR_NOTE_DELETED) {
                continue;  // delivered by another pass meanwhile
            }
            if (s != NOERROR) {
                r.failures.push_back({id, s, "open"});
                continue;
            }
            if (leave != nullptr && leave(note.get())) {
                continue;
            }
            s = mime::ExportMailNote(mailbox.get(), note.get(), text);
            if (s != NOERROR) {
                r.failures.push_back({id, s, "export"});
                continue;
            }
            NOTE_INFO info;
            NSFNoteGetInfo(note.get(), &info);
            file = outbound / FileName(id, info.Unid);
        }
        if (!WriteAtomically(file, text)) {
            r.failures.push_back({id, ERR_DB_IO, "write " + file.string()});
            continue;
        }
        s = NSFNoteDelete(mailbox.get(), id, 0);
        if (s != NOERROR && ERR(s) != ERR_NOTE_NOT_FOUND && ERR(s) != ERR_NOTE_DELETED) {
            r.failures.push_back({id, s, "delete"});
            continue;
        }
        r.delivered.push_back({id, file});
    }
    return r.delivered.size();
}

}  // namespace notes::server
