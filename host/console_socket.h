// The running server's console as a Unix socket in the data directory
// (<data>/console.sock, owner-only permissions): a client connects, sends
// one command line, reads the answer until the server closes the
// connection. `zodo console` is the client; `zodo server` the listener.
//
// Only one server of a data directory listens: a second one finds the
// socket answering and runs without a console socket (a stale socket file
// of a dead server is replaced).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace zodo::host {

// The socket's path for a data directory.
std::filesystem::path ConsoleSocketPath(const std::filesystem::path& data_dir);

class ConsoleListener {
  public:
    using Handler = std::function<std::string(const std::string& command)>;

    ConsoleListener() = default;
    ~ConsoleListener();
    ConsoleListener(const ConsoleListener&) = delete;
    ConsoleListener& operator=(const ConsoleListener&) = delete;

    // Binds and starts answering on a thread; false (with `*error`) when
    // the socket cannot be had.
    bool Start(const std::filesystem::path& data_dir, Handler handler, std::string* error);
    // Stops answering and removes the socket file.
    void Stop();

  private:
    void Run();

    std::filesystem::path path_;
    Handler handler_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends `command` to the server of `data_dir`; its answer, or false with
// `*error`.
bool SendConsoleCommand(const std::filesystem::path& data_dir, const std::string& command,
                        std::string* answer, std::string* error);

}  // namespace zodo::host
