#include "notes/core/runtime.h"

namespace notes::server {

namespace {
std::filesystem::path& DataDirectoryStorage() {
    static std::filesystem::path dir = ".";
    return dir;
}
bool data_directory_set = false;
}  // namespace

void SetDataDirectory(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    DataDirectoryStorage() = std::filesystem::absolute(dir).lexically_normal();
    data_directory_set = true;
}

bool HasDataDirectory() {
    return data_directory_set;
}

const std::filesystem::path& DataDirectory() {
    return DataDirectoryStorage();
}

}  // namespace notes::server
