// The server console: standard output, and a log file in the data directory
// so that an administrator can read what the add-in said after the fact.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "notes/core/runtime.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace notes {

namespace {

std::mutex console_mutex;
std::FILE* console_echo = stdout;  // guarded by console_mutex

std::string FormatV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) {
        return {};
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// The console log never grows past notes.ini CONSOLE_LOG_MAX_KBYTES
// (default 4096): the full log becomes console.log.1 (replacing the one
// before) and a new one starts. Processes that still hold the old file
// open finish their line in it. So at most twice the limit is kept.
constexpr long kDefaultConsoleLogKBytes = 4096;

void RotateWhenFull(int log, const std::filesystem::path& log_path) {
    struct stat info;
    if (::fstat(log, &info) != 0) {
        return;
    }
    long limit_kb = OSGetEnvironmentLong("CONSOLE_LOG_MAX_KBYTES");
    if (limit_kb <= 0) {
        limit_kb = kDefaultConsoleLogKBytes;
    }
    if (info.st_size < static_cast<off_t>(limit_kb) * 1024) {
        return;
    }
    auto rotated = log_path;
    rotated += ".1";
    ::rename(log_path.c_str(), rotated.c_str());
}

}  // namespace

namespace server {
void SetConsoleEcho(std::FILE* stream) {
    std::lock_guard lock(console_mutex);
    console_echo = stream;
}
}  // namespace server

void AddInLogMessageText(const char* format, int status_arg, ...) {
    if (format == nullptr) {
        return;
    }
    const auto status = static_cast<STATUS>(status_arg);
    va_list args;
    va_start(args, status_arg);
    std::string line = FormatV(format, args);
    va_end(args);
    if (status != NOERROR) {
        char text[256];
        OSLoadString(0, status, text, sizeof text);
        line += ": ";
        line += text;
    }
    // The console takes LMBCS, as every platform text; terminals and the log
    // file are read in the native character set (UTF-8).
    line = codec::LmbcsToUtf8(line);
    line += '\n';

    std::lock_guard lock(console_mutex);
    if (console_echo != nullptr) {
        std::fwrite(line.data(), 1, line.size(), console_echo);
        std::fflush(console_echo);
    }
    if (server::HasDataDirectory()) {
        // One append-mode write per line, so that lines from the server's
        // several processes never interleave within a line.
        const auto log_path = server::DataDirectory() / "console.log";
        const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) {
            std::size_t written = 0;
            while (written < line.size()) {
                const ssize_t n = ::write(log, line.data() + written, line.size() - written);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                written += static_cast<std::size_t>(n);
            }
            RotateWhenFull(log, log_path);
            ::close(log);
        }
    }
}

}  // namespace notes
