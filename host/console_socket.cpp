#include "host/console_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zodo::host {

namespace {

constexpr std::size_t kMaxCommand = 4096;

bool MakeAddress(const std::filesystem::path& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
    return true;
}

int Connect(const std::filesystem::path& path) {
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path ConsoleSocketPath(const std::filesystem::path& data_dir) {
    return std::filesystem::absolute(data_dir) / "console.sock";
}

ConsoleListener::~ConsoleListener() {
    Stop();
}

bool ConsoleListener::Start(const std::filesystem::path& data_dir, Handler handler,
                            std::string* error) {
    path_ = ConsoleSocketPath(data_dir);
    handler_ = std::move(handler);
    const int busy = Connect(path_);
    if (busy >= 0) {
        ::close(busy);
        *error = "another server answers on " + path_.string();
        return false;
    }
    ::unlink(path_.c_str());  // a stale socket of a server that is gone
    sockaddr_un address;
    if (!MakeAddress(path_, &address)) {
        *error = "socket path too long: " + path_.string();
        return false;
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Owner-only from the start: no window in which others could connect.
    const mode_t old_mask = ::umask(077);
    const int bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd_, 8) != 0) {
        *error = std::string("cannot listen on ") + path_.string() + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ConsoleListener::Run() {
    while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        std::string command;
        char buffer[512];
        while (command.size() < kMaxCommand && command.find('\n') == std::string::npos) {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 2000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            command.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t eol = command.find_first_of("\r\n");
        if (eol != std::string::npos) {
            command.resize(eol);
        }
        WriteAll(client, handler_(command));
        ::close(client);
    }
}

void ConsoleListener::Stop() {
    if (fd_ < 0) {
        return;
    }
    stop_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

bool SendConsoleCommand(const std::filesystem::path& data_dir, const std::string& command,
                        std::string* answer, std::string* error) {
    const auto path = ConsoleSocketPath(data_dir);
    const int fd = Connect(path);
    if (fd < 0) {
        *error = "no server answers on " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!WriteAll(fd, command + "\n")) {
        *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        answer->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace zodo::host
