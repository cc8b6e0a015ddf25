// The console commands a running `zodo server` answers, typed on its
// standard input or sent with `zodo console`:
//   show stat [FACILITY]   statistics ("show stat LMS": the add-in's)
//   tell zodo refresh      cache reload in every process (shared generation)
//   tell zodo dumpcache    says how the add-in dumps its membership caches
//                          (a message carrying LKeSigDumpCache)
//   tell zodo loadini      re-read LKeSigLogLevel
//   tell zodo localsig all | group NAME | user NAME | COMMAND
//                          local signatures into users' mail files: every
//                          user configuration, one (its GroupName), one
//                          user; or a command of docs/local-signatures.md
//                          (generateall, geng NAME, deluser NAME, ...)
//   quit                   stop the server
// Commands compare without regard to case. Unknown ones answer with the
// list above.
#pragma once

#include <functional>
#include <string>

#include "host/addin_host.h"

namespace zodo::host {

// Runs one command against the loaded add-in; the answer text (ends in a
// newline). `quit` calls `on_quit`.
std::string RunConsoleCommand(const std::string& command, const AddinExports& exports,
                              const std::function<void()>& on_quit);

}  // namespace zodo::host
