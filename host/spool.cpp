/*
 * Moves mail files from inbound/ through mail.box to outbound/, claiming each one by a rename into
 * inbound/.work/ so that only one taker delivers it. Deliver reads and checks the claimed bytes,
 * then deposits them, or exports a note an earlier attempt left (found by its $ZodoSpool key). It
 * writes the result durably and then removes the claimed file and the note, in that order. Empty
 * marker files in inbound/.held/ flag a name that may have a note waiting, and retry_after_,
 * guarded by retry_mutex_, keeps deferred names out of Claim until their time has passed. Prepare
 * makes the folders, and Recover puts back claims of dead processes and clears notes of messages
 * already gone.
 */
#include "host/spool.h"
#include "host/mail_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "host/delivery.h"
#include "notes/store/documents.h"
#include "notes/store/fault_injection.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo::host {

namespace fs = std::filesystem;

namespace {

// Opens `path` only to fsync it; false when either the open or the fsync fails, and the descriptor
// is closed in both cases.
bool SyncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Flushes a folder's entries so that a rename or unlink in it survives a crash; only WriteDurably
// looks at the result.
bool SyncDirectory(const fs::path& dir) {
    return SyncPath(dir, O_RDONLY | O_DIRECTORY);
}

// Writes `text` to `target` through a temporary file in the same folder:
// flushed to disk, renamed, and the folder flushed, so that after a crash
// the file is either whole or absent.
bool WriteDurably(const fs::path& target, const std::string& text) {
    // For outbound/m1 the temporary is outbound/.m1.tmp: the leading dot keeps it apart from
    // delivered names, and the same folder keeps the rename atomic.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop resumes at `done`; EINTR retries, while
    // an error or a zero-byte write drops the temporary.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // The rename follows only a successful fsync and close, so the target never takes bytes that
    // were not on disk; on any failure the old target stays.
    if (!synced || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return SyncDirectory(target.parent_path());
}

// Atomic so that SetStepHook and delivering threads share it without a lock; null means no hook.
std::atomic<Spool::StepHook> g_step_hook{nullptr};

void Step(const char* step) {
    if (Spool::StepHook hook = g_step_hook.load()) {
        hook(step);
    }
}

// No size limit here; `*ok` tells a failed read apart from an empty file.
std::string ReadWhole(const fs::path& file, bool* ok) {
    std::string text;
    *ok = ReadFileBytes(file, text, std::numeric_limits<std::size_t>::max());
    return text;
}

// Whether `file` holds exactly `text`.
bool HoldsExactly(const fs::path& file, const std::string& text) {
    // Sizes are compared first, so a file of another length is never read.
    std::error_code ec;
    if (fs::file_size(file, ec) != text.size() || ec) {
        return false;
    }
    bool ok = false;
    return ReadWhole(file, &ok) == text && ok;
}

// Renames `from` to `to` unless `to` exists.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the rename fail instead of overwriting, which is what makes claims,
    // releases and recoveries exclusive.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The spool's notes in mail.box: note id and $ZodoSpool value.
std::vector<std::pair<notes::NOTEID, std::string>> SpoolNotes() {
    // Empty when mail.box cannot be opened or listed; notes that cannot be opened or lack the item
    // (zero length) are skipped, and the text is read into a 1024-byte buffer.
    std::vector<std::pair<notes::NOTEID, std::string>> found;
    notes::DatabaseGuard db;
    std::vector<notes::NOTEID> ids;
    if (notes::NSFDbOpen("mail.box", db.out()) != notes::NOERROR ||
        notes::store::ListDocuments(db.get(), &ids) != notes::NOERROR) {
        return found;
    }
    for (notes::NOTEID id : ids) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db.get(), id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        char key[1024] = {};
        const notes::WORD n = notes::NSFItemGetText(note.get(), Spool::kSpoolItem, key, sizeof key);
        if (n > 0) {
            found.emplace_back(id, std::string(key, n));
        }
    }
    return found;
}

// The name part of a key ("<name>\t<digest>").
std::string KeyName(const std::string& key) {
    // Cuts at the last tab: "m1\t<digest>" gives "m1"; a key without a tab comes back whole.
    return key.substr(0, key.rfind('\t'));
}

// A fault test's full or failing disk under outbound/ (fault_injection.h).
bool OutboundFault() {
    // An injected full store becomes ENOSPC and any other injected fault EIO, so the caller's
    // strerror text reads like a disk error.
    if (const int injected = notes::store::InjectedFault("outbound", true)) {
        errno = injected == SQLITE_FULL ? ENOSPC : EIO;
        return true;
    }
    return false;
}

bool ProcessAlive(long pid) {
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only probes: success, or EPERM (the process exists under another user), counts as
    // alive; a pid of zero or less never does.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// .work and .held start with a dot, so Claim never takes them as messages.
Spool::Spool(const fs::path& data_dir)
    : inbound_(data_dir / "inbound"),
      work_(data_dir / "inbound" / ".work"),
      held_(data_dir / "inbound" / ".held"),
      outbound_(data_dir / "outbound"),
      failed_(data_dir / "failed") {}

bool Spool::Prepare(std::string* error) {
    // create_directories succeeds on folders that already exist; the loop stops at the first
    // folder it cannot make.
    for (const fs::path& dir : {inbound_, work_, held_, outbound_, failed_}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            if (error != nullptr) {
                *error = "cannot create " + dir.string() + ": " + ec.message();
            }
            return false;
        }
    }
    return true;
}

std::string Spool::OriginalName(const fs::path& claimed) {
    const std::string name = claimed.filename().string();
    // Cuts at the first dot: "4711.a.b" gives "a.b"; a name without a dot comes back whole.
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::size_t Spool::Recover() {
    std::size_t recovered = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos || dot == 0) {
            continue;
        }
        // A non-numeric prefix parses as 0, which counts as dead, so such a file is put back;
        // claims under this process's own pid are put back too.
        const long pid = std::strtol(name.substr(0, dot).c_str(), nullptr, 10);
        if (pid != ::getpid() && ProcessAlive(pid)) {
            continue;
        }
        // When a file of that name already waits in inbound/, this one stays claimed and is not
        // counted.
        if (RenameNoReplace(entry.path(), inbound_ / name.substr(dot + 1))) {
            ++recovered;
        }
    }
    if (recovered > 0) {
        SyncDirectory(inbound_);
    }
    // Which messages are still somewhere: waiting, or claimed by anyone.
    std::set<std::string> present;
    // Claimed files count under their original name, so a message claimed by a live process keeps
    // its note.
    for (const fs::path& dir : {inbound_, work_}) {
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            std::error_code type_error;
            if (!entry.is_regular_file(type_error)) {
                continue;
            }
            const std::string name = entry.path().filename().string();
            present.insert(dir == work_ ? OriginalName(entry.path()) : name);
        }
    }
    std::set<std::string> held;
    // A note keyed "m1\t<digest>" with m1 still waiting or claimed gets a .held/m1 marker; with m1
    // nowhere, its note is removed.
    for (const auto& [id, key] : SpoolNotes()) {
        const std::string name = KeyName(key);
        if (present.count(name) > 0) {
            held.insert(name);
            std::ofstream(held_ / name).flush();
        } else {
            // Written to outbound/ and unclaimed before the crash: only the
            // note's removal was left to do.
            RemoveFromMailbox(id);
        }
    }
    // Markers for names that have no note are dropped, so Deliver does not search mail.box for
    // them.
    for (const auto& entry : fs::directory_iterator(held_, ec)) {
        if (held.count(entry.path().filename().string()) == 0) {
            fs::remove(entry.path(), ec);
        }
    }
    return recovered;
}

std::vector<fs::path> Spool::Claim(std::size_t max) {
    std::vector<fs::path> claimed;
    std::error_code ec;
    // The "<pid>." prefix lets Recover tell whose claim a file is.
    const std::string prefix = std::to_string(::getpid()) + ".";
    const auto now = std::chrono::steady_clock::now();
    for (const auto& entry : fs::directory_iterator(inbound_, ec)) {
        if (claimed.size() >= max) {
            break;
        }
        const std::string name = entry.path().filename().string();
        std::error_code type_error;
        // Dot-names are files still being written or the spool's own folders; sub-folders and
        // other non-regular entries are skipped as well.
        if (name.empty() || name[0] == '.' || !entry.is_regular_file(type_error)) {
            continue;
        }
        {
            std::lock_guard lock(retry_mutex_);
            const auto it = retry_after_.find(name);
            if (it != retry_after_.end()) {
                // A deferred name waits until its time has passed, then its entry is erased; `now`
                // is read once, before the scan.
                if (now < it->second) {
                    continue;
                }
                retry_after_.erase(it);
            }
        }
        // Never over a claimed file of the same name (a second message
        // under a name still on its way waits for the first).
        const fs::path target = work_ / (prefix + name);
        if (RenameNoReplace(entry.path(), target)) {
            claimed.push_back(target);
        }
    }
    return claimed;
}

void Spool::Release(const fs::path& claimed) {
    // When inbound/ already holds that name the file stays claimed; the result is not checked.
    RenameNoReplace(claimed, inbound_ / OriginalName(claimed));
}

void Spool::SetStepHook(StepHook hook) {
    g_step_hook.store(hook);
}

std::string Spool::MessageKey(const std::string& name, const std::string& text) {
    // A 64-bit FNV-1a hash of the bytes, printed as 16 hex digits, so a new message under an old
    // name gets its own key unless the hashes collide.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
    return name + "\t" + digest;
}

bool Spool::Defer(const fs::path& claimed, const std::string& name, const std::string& why,
                  Result& r) {
    // Marks the name held so that the next attempt looks in mail.box for a note this attempt may
    // have left.
    std::ofstream(held_ / name).flush();
    {
        std::lock_guard lock(retry_mutex_);
        // A later Defer of the same name moves the time forward.
        retry_after_[name] = std::chrono::steady_clock::now() + std::chrono::seconds(kRetrySeconds);
    }
    Release(claimed);
    SyncDirectory(inbound_);
    r.deferred = why;
    // Always false: the caller reads it as "back in inbound/ for a retry".
    return false;
}

void Spool::MoveToFailed(const fs::path& claimed, const std::string& reason) {
    const std::string name = OriginalName(claimed);
    // The reason is written durably before the move, and a failed write does not stop the move.
    WriteDurably(failed_ / (name + ".reason"), reason + "\n");
    if (::rename(claimed.c_str(), (failed_ / name).c_str()) == 0) {
        SyncDirectory(failed_);
        SyncDirectory(work_);
    }
}

bool Spool::Deliver(const fs::path& claimed, Result* result) {
    Result local;
    // Results go to the caller's object when one is given, otherwise to a local one, and are reset
    // so that nothing from an earlier call remains.
    Result& r = result != nullptr ? *result : local;
    r = Result{};
    const std::string name = OriginalName(claimed);
    // Every failure path ends here: the message leaves for failed/, its held marker goes, and true
    // says it has left inbound/.
    const auto failed = [&](const std::string& reason) {
        MoveToFailed(claimed, reason);
        std::error_code ec;
        fs::remove(held_ / name, ec);
        r.failed = reason;
        return true;
    };
    bool read_ok = false;
    std::string text = ReadWhole(claimed, &read_ok);
    if (!read_ok) {
        return failed("cannot read the message");
    }
    if (text.size() > kMaxMailBytes) {
        return failed("message larger than 64 MiB");
    }
    {
        // The check looks past an mbox "From " line without copying the
        // message to take it off.
        std::string_view message = text;
        // For "From a@b ...\nSubject: x" the view starts at "Subject"; a "From " line without a
        // newline leaves an empty view.
        if (message.starts_with("From ")) {
            const std::size_t lf = message.find('\n');
            message.remove_prefix(lf == std::string_view::npos ? message.size() : lf + 1);
        }
        if (const std::string why = NotAMailReason(message); !why.empty()) {
            return failed(why);
        }
    }
    // The digest covers the whole text, "From " line included.
    const std::string key = MessageKey(name, text);
    // Only a message marked held can have a note waiting: the others need
    // no look into mail.box.
    std::error_code ec;
    // An error from exists counts as not held, so the message is deposited anew.
    const bool held = fs::exists(held_ / name, ec);
    notes::NOTEID waiting = 0;
    if (held) {
        for (const auto& [id, note_key] : SpoolNotes()) {
            if (note_key == key) {
                waiting = id;
                break;
            }
        }
    }
    // Exporting the waiting note skips both the deposit and a second run of the hook.
    if (waiting != 0) {
        r.delivery = ExportFromMailbox(waiting);
        r.resumed = true;
    } else {
        r.delivery = DepositAndExport(std::move(text), kSpoolItem, key);
    }
    const Delivery& d = r.delivery;
    if (d.status != notes::NOERROR) {
        char why[256];
        notes::OSLoadString(0, d.status, why, sizeof why);
        // Only a store I/O error outside the export step defers; any other status, or an I/O error
        // while exporting, fails the message. In both cases a note already made is removed first,
        // so a retry deposits from the start.
        if (notes::ERR(d.status) == notes::ERR(notes::ERR_DB_IO) && d.step != "export") {
            // The store could not take it now (busy, locked, full): the
            // message waits in inbound/ and is tried again.
            if (d.note_id != 0) {
                RemoveFromMailbox(d.note_id);
            }
            return Defer(claimed, name, d.step + ": " + why, r);
        }
        if (d.note_id != 0) {
            RemoveFromMailbox(d.note_id);
        }
        return failed(d.step + ": " + why);
    }
    // Each Step marks a point where a fault test may end the process.
    Step("deposited");
    const fs::path target = outbound_ / name;
    // Identical bytes already in outbound/ mean an earlier attempt wrote them and was cut short
    // before clean-up.
    if (HoldsExactly(target, d.text)) {
        r.already_written = true;
    } else if (OutboundFault() || !WriteDurably(target, d.text)) {
        // The note stays in mail.box and is delivered from there once
        // outbound/ takes it.
        const int error = errno;
        return Defer(claimed, name, "cannot write outbound/" + name + ": " + std::strerror(error),
                     r);
    }
    // The claimed file goes before the note: a crash between the two leaves a note whose message
    // is nowhere, which Recover then removes.
    Step("written");
    ::unlink(claimed.c_str());
    SyncDirectory(work_);
    fs::remove(held_ / name, ec);
    Step("unclaimed");
    // Still true when the note stays, because the message itself has left.
    if (RemoveFromMailbox(d.note_id) != notes::NOERROR) {
        // Recover removes it at the next start; a message of the same key
        // arriving meanwhile would find it and leave as these bytes.
        std::ofstream(held_ / name).flush();
    }
    return true;
}

}  // namespace zodo::host
