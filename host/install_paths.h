// Where the program finds what it ships with: the add-in it loads and the
// files `zodo init` makes a server from. Both are found relative to the
// program's own executable, never through a path fixed at compile time, so
// that the build tree and an installed copy (wherever its prefix) work the
// same, and a copy run from another working directory finds them too.
//
//   build tree:  build/host/zodo          installed:  PREFIX/bin/zodo
//                build/lib/libzodo.so                 PREFIX/LIBDIR/zodo/libzodo.so
//                build/share/zodo/examples            PREFIX/share/zodo/examples
//
// (the build tree's share/zodo/examples is a link to the sources'
// examples/, made when the build is configured). The install's relative
// folders come from the build (GNUInstallDirs), as ZODO_ADDIN_DIRS and
// ZODO_SHARE_DIRS: folders relative to the program's directory, separated
// by ':', tried in order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zodo::host {

// The directory of the running executable (/proc/self/exe, symbolic links
// resolved); "." when the system does not say.
std::filesystem::path ProgramDirectory();

// Where an add-in named without a folder ("libzodo.so") is: the first
// existing file of that name in the add-in folders beside the program
// (see above), as an absolute path; empty when none holds it, and the
// caller falls back to the system's library search. A name with a '/' is
// returned as it stands.
std::string ResolveAddinPath(const std::string& name);

// The folder of the shipped files (design/ and the sample): $ZODO_EXAMPLES
// when set, else the first share folder beside the program that holds
// design/notes.ini. When none does, the first candidate (the caller's
// error message then names where it looked).
std::filesystem::path ExamplesDirectory();

}  // namespace zodo::host
