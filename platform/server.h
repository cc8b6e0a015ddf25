// The running server task: whether the server is shutting down, and what
// the task is called. The host (the program that plays the server) sets
// these; the add-in only asks.
#pragma once

#include "platform/types.h"

namespace notes {

// The server-quit test: true once the server has been asked to stop. Long
// walks (over all users of a directory, say) ask between steps and stop
// early. Cheap and safe from any thread.
bool AddInShouldTerminate();

// String numbers of the running program's module (OSLoadString with the
// module from OSGetProgramModule): the task's display name ("Router") and
// its version text. Either is empty when the host has not named the task.
constexpr STATUS STRING_TASK_NAME = 0x3300;
constexpr STATUS STRING_TASK_VERSION = 0x3301;

// The running program's module handle, never 0.
HMODULE OSGetProgramModule();

// The full path of the running program's executable into `buffer`, zero
// terminated ("/opt/zodo/bin/zodo"; the host may present itself as another
// program, e.g. "/opt/notes/nrouter"). ERR_BAD_PARAM for a null buffer,
// ERR_BUFFER_TOO_SMALL (buffer left empty) when it does not fit,
// ERR_NOT_IMPLEMENTED when the system does not tell.
STATUS OSGetExecutablePath(char* buffer, WORD size);

}  // namespace notes
