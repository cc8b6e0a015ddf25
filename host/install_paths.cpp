/*
 * Finds the files the program ships with relative to the running executable. Candidates splits a
 * ':'-separated list of relative folders and joins each one to ProgramDirectory. ResolveAddinPath
 * and ExamplesDirectory then try those candidates in order and take the first that holds the file
 * they look for.
 */
#include "host/install_paths.h"

#include <cstdlib>
#include <sstream>

#ifndef ZODO_ADDIN_DIRS
#define ZODO_ADDIN_DIRS "../lib"
#endif
#ifndef ZODO_SHARE_DIRS
#define ZODO_SHARE_DIRS "../share/zodo"
#endif

namespace zodo::host {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Candidates(const char* relative_dirs) {
    std::vector<fs::path> dirs;
    const fs::path base = ProgramDirectory();
    std::istringstream list(relative_dirs);
    std::string dir;
    // Empty pieces are skipped, so "a::b" or a trailing ':' adds no entry for the program
    // directory itself. For example, base /opt/x/bin with "../lib" gives /opt/x/lib.
    while (std::getline(list, dir, ':')) {
        if (!dir.empty()) {
            dirs.push_back((base / dir).lexically_normal());
        }
    }
    return dirs;
}

}  // namespace

fs::path ProgramDirectory() {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

std::string ResolveAddinPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    for (const fs::path& dir : Candidates(ZODO_ADDIN_DIRS)) {
        std::error_code ec;
        if (fs::is_regular_file(dir / name, ec)) {
            return (dir / name).string();
        }
    }
    return {};
}

fs::path ExamplesDirectory() {
    const char* env = std::getenv("ZODO_EXAMPLES");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    const std::vector<fs::path> dirs = Candidates(ZODO_SHARE_DIRS);
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "examples" / "design" / "notes.ini", ec)) {
            return dir / "examples";
        }
    }
    // With no candidates at all, a relative "examples" is returned, which is read against the
    // working directory.
    return dirs.empty() ? fs::path("examples") : dirs.front() / "examples";
}

}  // namespace zodo::host
