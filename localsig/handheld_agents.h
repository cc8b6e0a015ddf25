// The hand-over to the handheld-device server: agents of the
// configuration database's design that it runs.
//
//   "ProcessStage1"  run after every command: takes the user logs that a
//                    generation handed over (ProcStage "1") and passes them
//                    on to stage 2 (ProcStage "2"), after whatever the
//                    handheld server does with them;
//   "DeleteBBLocal", "DeleteBBLocalSigned"  run on one user's log when a
//                    user with handheld support loses the local signature.
//
// A configuration database without "ProcessStage1" never reaches stage 2:
// its users' signatures stay in their logs (the console says so after
// every command). The shipped design (examples/design/zodo.json) has all
// three.
#pragma once

#include "platform/types.h"

namespace zodo {

// RunBBAgent: true when "ProcessStage1" ran.
bool RunBBAgent(notes::DBHANDLE db);

// RunBBDeleteAgent: runs "DeleteBBLocalSigned" (`signed_agent`) or
// "DeleteBBLocal" on `user_log`; true when it ran.
bool RunBBDeleteAgent(notes::DBHANDLE db, notes::NOTEHANDLE user_log, bool signed_agent);

}  // namespace zodo
