// Test-only faults of the store: makes SQLite calls fail as a sick disk or
// a crowded database would, while mail flows, so that the fault tests can
// show that nothing is lost or half-written and that the service goes on
// when the fault ends.
//
// Armed only when the environment variable ZODO_STORE_FAULTS names a
// control file at the first call; otherwise every check is one load of a
// flag. The file is read again whenever it changes (looked at no more than
// every 20 ms), so a test switches faults on and off while the processes
// run. One rule a line, '#' starts a comment:
//
//     KIND TARGET OPS [COUNT]
//
//   KIND    busy | locked | ioerr | full (SQLITE_BUSY, SQLITE_LOCKED,
//           SQLITE_IOERR, SQLITE_FULL)
//   TARGET  a database file name (mail.box, zodo.nsf, names.nsf), "*" for
//           every one, or "outbound" for the spool's delivered files
//   OPS     read | write | any (a write is a statement that changes the
//           database, BEGIN and COMMIT included)
//   COUNT   fail only the next COUNT matching calls (default: every call
//           while the rule stands)
//
// An empty or missing file injects nothing.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string_view>

namespace notes::store {

namespace detail {
extern std::atomic<int> g_faults_armed;  // -1 unknown, 0 off, 1 on
bool ArmFaults();
int InjectedFault(std::string_view target, bool write);
}  // namespace detail

// The SQLite result a call on `target` (a database file's name, or
// "outbound") should fail with now, or SQLITE_OK.
inline int InjectedFault(std::string_view target, bool write) {
    const int armed = detail::g_faults_armed.load(std::memory_order_relaxed);
    if (armed == 0 || (armed < 0 && !detail::ArmFaults())) {
        return SQLITE_OK;
    }
    return detail::InjectedFault(target, write);
}

// The same for a prepared statement about to step, or an SQL text run on
// connection `db`.
int InjectedFault(sqlite3_stmt* stmt);
int InjectedFault(sqlite3* db, const char* sql);

}  // namespace notes::store
