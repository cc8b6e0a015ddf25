#include "notes/store/fault_injection.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace notes::store {

namespace detail {

std::atomic<int> g_faults_armed{-1};

namespace {

struct Rule {
    int result = SQLITE_OK;
    std::string target;
    enum class Ops { Read, Write, Any } ops = Ops::Any;
    long remaining = -1;  // -1: no limit
};

struct Faults {
    std::mutex mutex;
    std::string control;
    std::chrono::steady_clock::time_point next_look{};
    struct timespec seen {};
    off_t seen_size = -1;
    std::vector<Rule> rules;
};

Faults& State() {
    static Faults faults;
    return faults;
}

int KindResult(const std::string& kind) {
    if (kind == "busy") {
        return SQLITE_BUSY;
    }
    if (kind == "locked") {
        return SQLITE_LOCKED;
    }
    if (kind == "ioerr") {
        return SQLITE_IOERR;
    }
    if (kind == "full") {
        return SQLITE_FULL;
    }
    return SQLITE_OK;
}

std::vector<Rule> Parse(const std::string& file) {
    std::vector<Rule> rules;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string kind, target, ops;
        if (!(words >> kind >> target >> ops)) {
            continue;
        }
        Rule rule;
        rule.result = KindResult(kind);
        if (rule.result == SQLITE_OK) {
            continue;
        }
        rule.target = target;
        rule.ops = ops == "read"    ? Rule::Ops::Read
                   : ops == "write" ? Rule::Ops::Write
                                    : Rule::Ops::Any;
        long count = -1;
        if (words >> count && count >= 0) {
            rule.remaining = count;
        }
        rules.push_back(rule);
    }
    return rules;
}

// Reads the control file again when it changed; the caller holds the lock.
void Refresh(Faults& faults) {
    const auto now = std::chrono::steady_clock::now();
    if (now < faults.next_look) {
        return;
    }
    faults.next_look = now + std::chrono::milliseconds(20);
    struct stat st {};
    if (::stat(faults.control.c_str(), &st) != 0) {
        faults.rules.clear();
        faults.seen_size = -1;
        return;
    }
    if (st.st_mtim.tv_sec == faults.seen.tv_sec && st.st_mtim.tv_nsec == faults.seen.tv_nsec &&
        st.st_size == faults.seen_size) {
        return;
    }
    faults.seen = st.st_mtim;
    faults.seen_size = st.st_size;
    faults.rules = Parse(faults.control);
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ArmFaults() {
    const char* control = std::getenv("ZODO_STORE_FAULTS");
    Faults& faults = State();
    std::lock_guard lock(faults.mutex);
    if (control == nullptr || *control == '\0') {
        g_faults_armed.store(0);
        return false;
    }
    faults.control = control;
    g_faults_armed.store(1);
    return true;
}

int InjectedFault(std::string_view target, bool write) {
    Faults& faults = State();
    std::lock_guard lock(faults.mutex);
    Refresh(faults);
    const std::string_view name = BaseName(target);
    for (Rule& rule : faults.rules) {
        if (rule.remaining == 0) {
            continue;
        }
        if (rule.target != "*" && rule.target != name) {
            continue;
        }
        if ((rule.ops == Rule::Ops::Read && write) || (rule.ops == Rule::Ops::Write && !write)) {
            continue;
        }
        if (rule.remaining > 0) {
            --rule.remaining;
        }
        return rule.result;
    }
    return SQLITE_OK;
}

}  // namespace detail

int InjectedFault(sqlite3_stmt* stmt) {
    if (detail::g_faults_armed.load(std::memory_order_relaxed) == 0) {
        return SQLITE_OK;
    }
    const char* file = sqlite3_db_filename(sqlite3_db_handle(stmt), "main");
    return InjectedFault(file != nullptr ? file : "", sqlite3_stmt_readonly(stmt) == 0);
}

int InjectedFault(sqlite3* db, const char* sql) {
    if (detail::g_faults_armed.load(std::memory_order_relaxed) == 0) {
        return SQLITE_OK;
    }
    const char* file = sqlite3_db_filename(db, "main");
    // BEGIN IMMEDIATE takes the write lock; COMMIT writes. ROLLBACK must
    // always work, or a failure could not be undone.
    if (std::strncmp(sql, "ROLLBACK", 8) == 0) {
        return SQLITE_OK;
    }
    return InjectedFault(file != nullptr ? file : "", true);
}

}  // namespace notes::store
