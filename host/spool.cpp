#include "host/spool.h"
#include "host/mail_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/delivery.h"
#include "platform/status.h"

namespace zodo::host {

namespace fs = std::filesystem;

namespace {

bool SyncPath(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SyncDirectory(const fs::path& dir) {
    return SyncPath(dir, O_RDONLY | O_DIRECTORY);
}

// Writes `text` to `target` through a temporary file in the same folder:
// flushed to disk, renamed, and the folder flushed, so that after a crash
// the file is either whole or absent.
bool WriteDurably(const fs::path& target, const std::string& text) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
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
    if (!synced || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return SyncDirectory(target.parent_path());
}

bool ProcessAlive(long pid) {
    if (pid <= 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

Spool::Spool(const fs::path& data_dir)
    : inbound_(data_dir / "inbound"),
      work_(data_dir / "inbound" / ".work"),
      outbound_(data_dir / "outbound"),
      failed_(data_dir / "failed") {}

bool Spool::Prepare(std::string* error) {
    for (const fs::path& dir : {inbound_, work_, outbound_, failed_}) {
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
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::size_t Spool::Recover() {
    std::size_t recovered = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work_, ec)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) {
            continue;
        }
        const long pid = std::strtol(name.substr(0, dot).c_str(), nullptr, 10);
        if (pid != ::getpid() && ProcessAlive(pid)) {
            continue;
        }
        if (::rename(entry.path().c_str(), (inbound_ / name.substr(dot + 1)).c_str()) == 0) {
            ++recovered;
        }
    }
    if (recovered > 0) {
        SyncDirectory(inbound_);
    }
    return recovered;
}

std::vector<fs::path> Spool::Claim(std::size_t max) {
    std::vector<fs::path> claimed;
    std::error_code ec;
    const std::string prefix = std::to_string(::getpid()) + ".";
    for (const auto& entry : fs::directory_iterator(inbound_, ec)) {
        if (claimed.size() >= max) {
            break;
        }
        const std::string name = entry.path().filename().string();
        std::error_code type_error;
        if (name.empty() || name[0] == '.' || !entry.is_regular_file(type_error)) {
            continue;
        }
        const fs::path target = work_ / (prefix + name);
        if (::rename(entry.path().c_str(), target.c_str()) == 0) {
            claimed.push_back(target);
        }
    }
    return claimed;
}

void Spool::Release(const fs::path& claimed) {
    ::rename(claimed.c_str(), (inbound_ / OriginalName(claimed)).c_str());
}

void Spool::MoveToFailed(const fs::path& claimed, const std::string& reason) {
    const std::string name = OriginalName(claimed);
    WriteDurably(failed_ / (name + ".reason"), reason + "\n");
    if (::rename(claimed.c_str(), (failed_ / name).c_str()) == 0) {
        SyncDirectory(failed_);
        SyncDirectory(work_);
    }
}

bool Spool::Deliver(const fs::path& claimed, Result* result) {
    Result local;
    Result& r = result != nullptr ? *result : local;
    r = Result{};
    const auto failed = [&](const std::string& reason) {
        MoveToFailed(claimed, reason);
        r.failed = reason;
        return true;
    };
    std::string text;
    {
        std::ifstream in(claimed, std::ios::binary);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (!in && !in.eof()) {
            return failed("cannot read the message");
        }
        text = buffer.str();
    }
    if (text.size() > kMaxMailBytes) {
        return failed("message larger than 64 MiB");
    }
    {
        std::string message = text;
        TakeMboxFromLine(message);
        if (const std::string why = NotAMailReason(message); !why.empty()) {
            return failed(why);
        }
    }
    r.delivery = DepositAndExport(text);
    const Delivery& d = r.delivery;
    if (d.status != notes::NOERROR) {
        char why[256];
        notes::OSLoadString(0, d.status, why, sizeof why);
        if (d.note_id != 0) {
            RemoveFromMailbox(d.note_id);
        }
        return failed(d.step + ": " + why);
    }
    if (!WriteDurably(outbound_ / OriginalName(claimed), d.text)) {
        // Stays claimed: delivered again after a restart.
        RemoveFromMailbox(d.note_id);
        return false;
    }
    RemoveFromMailbox(d.note_id);
    ::unlink(claimed.c_str());
    return true;
}

}  // namespace zodo::host
