#include "platform/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace notes {

namespace {

// Closes the descriptor on every path.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when the close failed (data not written).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

}  // namespace

KeyFile ReadKeyFile(const std::string& path, std::size_t max_bytes) {
    KeyFile file;
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        file.state = errno == ENOENT ? KeyFileState::kMissing : KeyFileState::kUnreadable;
        return file;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file.state = KeyFileState::kUnreadable;
        return file;
    }
    file.readable_by_others = (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        file.state = KeyFileState::kTooLarge;
        return file;
    }
    file.bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < file.bytes.size()) {
        const ssize_t n = ::read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    file.bytes.resize(done);
    file.state = KeyFileState::kRead;
    return file;
}

KeyFileStamp StampKeyFile(const std::string& path) {
    KeyFileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        stamp.known = errno == ENOENT;
        return stamp;
    }
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    stamp.known = true;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.mode = static_cast<std::uint32_t>(info.st_mode);
    stamp.modified_ns = ns(info.st_mtim);
    stamp.changed_ns = ns(info.st_ctim);
    return stamp;
}

bool CreateKeyFile(const std::string& path, const std::string& bytes) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return false;
    }
    // The umask can only take bits away; set the mode outright all the same.
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    if (!ok) {
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
    }
    return ok;
}

}  // namespace notes
