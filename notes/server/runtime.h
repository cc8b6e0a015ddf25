// Process-wide settings of the platform stand-in that the real server takes
// from its installation: where the data directory is. The host sets it
// before anything else runs; tests point it at a scratch folder.
#pragma once

#include <filesystem>

namespace notes::server {

// Sets the data directory (created when missing). Not thread-safe: call it
// before the first platform operation.
void SetDataDirectory(const std::filesystem::path& dir);

// The data directory; "." until SetDataDirectory is called.
const std::filesystem::path& DataDirectory();

// Whether SetDataDirectory has been called. Until then nothing is written
// into "." on the platform's own initiative (the console log, for one).
bool HasDataDirectory();

}  // namespace notes::server
