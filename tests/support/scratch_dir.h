// A scratch data directory for one test: created empty, removed afterwards,
// and made the platform's data directory while it lives.
#pragma once

#include <filesystem>
#include <string>

namespace zodo::test {

class ScratchDir {
  public:
    // `name` is a label for the folder (the test's name is a good one).
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace zodo::test
