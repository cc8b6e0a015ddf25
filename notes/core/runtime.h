// Process-wide settings of the platform stand-in that the real server takes
// from its installation: where the data directory is. The host sets it
// before anything else runs; tests point it at a scratch folder.
#pragma once

#include <cstdio>
#include <filesystem>

namespace notes::server {

// Sets the data directory (created when missing). Not thread-safe: call it
// before the first platform operation.
void SetDataDirectory(const std::filesystem::path& dir);

// The data directory; "." until SetDataDirectory is called.
const std::filesystem::path& DataDirectory();

// Where console lines are echoed besides the console log: standard output
// (the default, as on a server), standard error for the administrator's
// tools whose standard output is their result, or nowhere (nullptr).
void SetConsoleEcho(std::FILE* stream);

// Whether SetDataDirectory has been called. Until then nothing is written
// into "." on the platform's own initiative (the console log, for one).
bool HasDataDirectory();

}  // namespace notes::server
