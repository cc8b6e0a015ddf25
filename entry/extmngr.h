// The add-in's life in one server process: entry (task gating, hook
// registration), deferred initialisation, the hook dispatcher and unload.
//
//   DoCommonEntryPointCode(register)  entry of MainEntryPoint (register) and
//                                     of the other exports (not)
//   OutputLoadedStatus()              deferred initialisation, once, under
//                                     CacheLock: shared block, statistics,
//                                     log level, server configuration
//   CLEANUP()                         unload: shared reference, statistics,
//                                     cache
//
// The exported C functions (MainEntryPoint, EMHandlerProc, ...) are
// declared in entry/exports.h.
#pragma once

#include "platform/em.h"
#include "platform/types.h"

namespace zodo {

// 0: success, or this task does not take part; 1: registration failed or
// hooks were already registered.
notes::STATUS DoCommonEntryPointCode(bool register_hooks);

void OutputLoadedStatus();

void CLEANUP();

// Whether this process registered its hooks (and has not cleaned up).
bool HooksRegistered();

// Deregisters every registered hook and clears the hooks-registered flag
// (the library's detach step).
void DeregisterHooks();

}  // namespace zodo
