/*
 * Holds the debug and database switches in one process-wide record, or in two words bound from
 * elsewhere, and reads and writes each through std::atomic_ref with relaxed order so unlocked
 * threads see whole values. Debug() and Database() pick the bound word when one is bound,
 * otherwise the record; the bound pointers are published with release and read with acquire.
 */
#include "base/log_switches.h"

#include <atomic>

#include "platform/ini.h"

namespace zodo {

namespace {

notes::WORD Load(notes::WORD& field) {
    return std::atomic_ref<notes::WORD>(field).load(std::memory_order_relaxed);
}

void Store(notes::WORD& field, notes::WORD value) {
    std::atomic_ref<notes::WORD>(field).store(value, std::memory_order_relaxed);
}

std::atomic<notes::WORD*> g_debug{nullptr};
std::atomic<notes::WORD*> g_database{nullptr};

notes::WORD& Debug() {
    notes::WORD* bound = g_debug.load(std::memory_order_acquire);
    return bound != nullptr ? *bound : GetLogSwitches().debug;
}

notes::WORD& Database() {
    notes::WORD* bound = g_database.load(std::memory_order_acquire);
    return bound != nullptr ? *bound : GetLogSwitches().database;
}

}  // namespace

LogSwitches& GetLogSwitches() {
    static LogSwitches switches;
    return switches;
}

void BindLogSwitches(notes::WORD* debug, notes::WORD* database) {
    // Either pointer null unbinds both; the current values are copied into the record first, so
    // the switches keep what they held while bound.
    if (debug == nullptr || database == nullptr) {
        Store(GetLogSwitches().debug, Load(Debug()));
        Store(GetLogSwitches().database, Load(Database()));
        g_debug.store(nullptr, std::memory_order_release);
        g_database.store(nullptr, std::memory_order_release);
        return;
    }
    g_debug.store(debug, std::memory_order_release);
    g_database.store(database, std::memory_order_release);
}

bool IsDebugLogOn() {
    return Load(Debug()) != 0;
}

bool IsDatabaseLogOn() {
    return Load(Database()) != 0;
}

void SetLogLevel(int level) {
    if (level < 0 || level > 3) {
        return;
    }
    // Level 3 gives debug 1 and database 1; level 2 gives debug 1 and database 0.
    Store(Debug(), level >= 2 ? 1 : 0);
    Store(Database(), (level & 1) != 0 ? 1 : 0);
}

void LoadIniDetails() {
    const long level = notes::OSGetEnvironmentLong("LKeSigLogLevel");
    // An out-of-range value becomes -1, which SetLogLevel ignores.
    SetLogLevel(level < 0 || level > 3 ? -1 : static_cast<int>(level));
}

}  // namespace zodo
