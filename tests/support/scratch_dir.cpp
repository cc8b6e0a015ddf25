#include "tests/support/scratch_dir.h"

#include <unistd.h>

#include <atomic>

#include "notes/core/runtime.h"

namespace zodo::test {

ScratchDir::ScratchDir(const std::string& name) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() / ("zodo-test-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter++) + "-" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    notes::server::SetDataDirectory(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace zodo::test
