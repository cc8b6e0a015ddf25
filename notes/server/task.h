// What the host tells the platform about the server task it plays: the
// task's name and version, the executable it presents itself as, and when
// the server is shutting down. Not part of the add-in's interface.
#pragma once

#include <string>

namespace notes::server {

// Raises (or, for tests, lowers) the server-quit flag that
// AddInShouldTerminate reports. Safe from any thread.
void SetServerQuit(bool quit);

// The task's display name and version, as OSLoadString returns them for
// STRING_TASK_NAME and STRING_TASK_VERSION of the program module.
void SetTaskStrings(const std::string& display_name, const std::string& version);

// The executable path OSGetExecutablePath reports; empty restores the real
// one.
void SetExecutablePath(const std::string& path);

// The strings set above (empty until set).
std::string TaskDisplayName();
std::string TaskVersion();

}  // namespace notes::server
