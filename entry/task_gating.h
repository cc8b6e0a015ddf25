// Which server tasks take part: the process name derived from the
// executable, the LKTaskList match and the Router Only test.
//
// The pure forms (ProcessNameFromPath, TaskListMatches) take their inputs
// as arguments so that tests can state the rules; the others read
// notes.ini and TaskState.
#pragma once

#include <string>
#include <string_view>

namespace zodo {

constexpr const char* kDefaultTaskList = "server,http,router,amgr,bes,smtp,traveler";

// The executable's base name: after the last "/" or "\", up to the first
// "." after that, a leading lower-case "n" dropped, lower-cased.
// "/opt/notes/nserver" -> "server", "C:\\Domino\\nrouter.exe" -> "router".
std::string ProcessNameFromPath(std::string_view path);

// `process_name` contains one of the comma-separated entries of `list`
// (case-sensitive, spaces kept, an empty entry matches), or "zodo" (the
// command program). At most 1000 entries are examined; a 1001st counts as a
// match. With `trace` each step is printed on the console.
bool TaskListMatches(std::string_view list, std::string_view process_name, bool trace);

// IsTaskInTaskList: notes.ini LKTaskList (or the default) against
// TaskState's process name.
bool IsTaskInTaskList(long hook_task_level);

// IsRouterTask: TaskState's task name contains "Router".
bool IsRouterTask();

// ReadRouterOnlySetting: notes.ini LKRouterOnly is exactly "y" or "Y".
bool ReadRouterOnlySetting();

// Fills TaskState's process name and task name (the display name the
// platform gives, else the process name) and returns the task's version.
std::string FillTaskNames();

}  // namespace zodo
