// The running task's identity and the server-quit flag.
#include "notes/server/task.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/server.h"
#include "platform/status.h"

namespace notes {

namespace {

constexpr HMODULE kProgramModule = 1;

std::atomic<bool> server_quit{false};
std::mutex task_mutex;
std::string task_name;
std::string task_version;
std::string executable_path;

}  // namespace

namespace server {

void SetServerQuit(bool quit) {
    server_quit.store(quit, std::memory_order_release);
}

void SetTaskStrings(const std::string& display_name, const std::string& version) {
    std::lock_guard lock(task_mutex);
    task_name = display_name;
    task_version = version;
}

void SetExecutablePath(const std::string& path) {
    std::lock_guard lock(task_mutex);
    executable_path = path;
}

std::string TaskDisplayName() {
    std::lock_guard lock(task_mutex);
    return task_name;
}

std::string TaskVersion() {
    std::lock_guard lock(task_mutex);
    return task_version;
}

}  // namespace server

bool AddInShouldTerminate() {
    return server_quit.load(std::memory_order_acquire);
}

HMODULE OSGetProgramModule() {
    return kProgramModule;
}

STATUS OSGetExecutablePath(char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    std::memset(buffer, 0, size);
    std::string path;
    {
        std::lock_guard lock(task_mutex);
        path = executable_path;
    }
    if (path.empty()) {
        char link[PATH_MAX + 1] = {};
        const ssize_t n = ::readlink("/proc/self/exe", link, PATH_MAX);
        if (n <= 0) {
            return ERR_NOT_IMPLEMENTED;
        }
        path.assign(link, static_cast<std::size_t>(n));
    }
    if (path.size() >= size) {
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, path.data(), path.size());
    return NOERROR;
}

}  // namespace notes
