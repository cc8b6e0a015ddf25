#include "settings/log_switches.h"

#include <atomic>

namespace zodo {

namespace {

notes::WORD Load(notes::WORD& field) {
    return std::atomic_ref<notes::WORD>(field).load(std::memory_order_relaxed);
}

void Store(notes::WORD& field, notes::WORD value) {
    std::atomic_ref<notes::WORD>(field).store(value, std::memory_order_relaxed);
}

}  // namespace

LogSwitches& GetLogSwitches() {
    static LogSwitches switches;
    return switches;
}

bool IsDebugLogOn() {
    return Load(GetLogSwitches().debug) != 0;
}

bool IsDatabaseLogOn() {
    return Load(GetLogSwitches().database) != 0;
}

void SetLogLevel(int level) {
    if (level < 0 || level > 3) {
        return;
    }
    LogSwitches& switches = GetLogSwitches();
    Store(switches.debug, level >= 2 ? 1 : 0);
    Store(switches.database, (level & 1) != 0 ? 1 : 0);
}

}  // namespace zodo
