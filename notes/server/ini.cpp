// notes.ini: parsed once, kept with the file's identity (inode, size,
// modification time) and parsed again when any of them changes. A stat per
// read is the whole cost of noticing an edit.
//
// File systems stamp modification times from a coarse clock, so two edits
// of the same size within one tick look alike. As git does for its index,
// a parse is trusted only when the file's time lies clearly before the
// moment we parsed it; a file edited just now is parsed again on each read
// until that holds.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/text_trim.h"
#include "notes/core/runtime.h"
#include "notes/store/read_snapshot.h"
#include "platform/ini.h"
#include "platform/status.h"

namespace notes {

namespace {

constexpr std::size_t kMaxIniBytes = 4u << 20;

struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

constexpr long long kClockTickMarginNs = 100'000'000;  // well above any file system's tick

long long NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct IniCache {
    std::string path;
    FileIdentity identity;
    long long parsed_at_ns = 0;
    bool loaded = false;

    bool Fresh(const std::string& current_path, const FileIdentity& current) const {
        return loaded && path == current_path && identity == current &&
               (!current.exists || current.mtime_ns + kClockTickMarginNs < parsed_at_ns);
    }
    std::unordered_map<std::string, std::string> values;  // upper-cased name -> value
};

std::shared_mutex cache_mutex;
IniCache cache;
std::mutex write_mutex;  // one writer at a time within the process

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string IniPath() {
    return (server::DataDirectory() / "notes.ini").string();
}

// Within a read snapshot (platform/nsf_db.h) the file is looked at once:
// a message sees one notes.ini, as it sees one state of each database.
FileIdentity Identify(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    if (store::StatOncePerSnapshot(path, &st) != 0) {
        return id;
    }
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

std::string ReadCapped(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    // In pieces: the file is small, and the cap must not cost a cap-sized
    // buffer on every read.
    std::string data;
    char piece[16384];
    while (data.size() < kMaxIniBytes) {
        in.read(piece, static_cast<std::streamsize>(
                           std::min<std::size_t>(sizeof piece, kMaxIniBytes - data.size())));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        data.append(piece, got);
    }
    return data;
}

std::vector<std::string> SplitLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            end = data.size();
        }
        std::string line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The variable name of a line, upper-cased, or nothing for a line that
// defines none.
std::optional<std::string> LineName(std::string_view line, std::string_view* value) {
    if (!line.empty() && line.front() == '[') {
        return std::nullopt;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view name = codec::TrimBlanks(line.substr(0, eq));
    if (name.empty()) {
        return std::nullopt;
    }
    if (value != nullptr) {
        *value = line.substr(eq + 1);
    }
    return UpperAscii(name);
}

void Parse(const std::string& data, std::unordered_map<std::string, std::string>& values) {
    values.clear();
    for (const std::string& line : SplitLines(data)) {
        std::string_view value;
        if (auto name = LineName(line, &value)) {
            values.emplace(std::move(*name), std::string(value));  // first line wins
        }
    }
}

// Looks `name` up, re-reading the file first when it changed. Returns
// nothing for an absent variable.
std::optional<std::string> Lookup(const char* name) {
    if (name == nullptr || *name == '\0') {
        return std::nullopt;
    }
    const std::string path = IniPath();
    const FileIdentity identity = Identify(path);
    const std::string key = UpperAscii(name);
    {
        std::shared_lock lock(cache_mutex);
        if (cache.Fresh(path, identity)) {
            auto it = cache.values.find(key);
            if (it != cache.values.end()) {
                return it->second;
            }
            if (key == "DIRECTORY") {
                return server::DataDirectory().string();
            }
            return std::nullopt;
        }
    }
    std::unique_lock lock(cache_mutex);
    if (!cache.Fresh(path, identity)) {
        cache.path = path;
        // A change between the stat and the read is caught by the next
        // read: the identity we keep is the older one.
        cache.identity = identity;
        cache.parsed_at_ns = NowNs();
        Parse(identity.exists ? ReadCapped(path) : std::string(), cache.values);
        cache.loaded = true;
    }
    auto it = cache.values.find(key);
    if (it != cache.values.end()) {
        return it->second;
    }
    if (key == "DIRECTORY") {
        return server::DataDirectory().string();
    }
    return std::nullopt;
}

bool HasLineBreak(std::string_view text) {
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

STATUS CopyIdentity(const char* variable, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    std::memset(buffer, 0, size);
    const auto value = Lookup(variable);
    if (!value || value->empty()) {
        return ERR_INI_NOT_SET;
    }
    if (value->size() >= size) {
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, value->data(), value->size());
    return NOERROR;
}

}  // namespace

bool OSGetEnvironmentString(const char* name, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    std::memset(buffer, 0, size);
    const auto value = Lookup(name);
    if (!value || value->empty()) {
        return false;
    }
    std::memcpy(buffer, value->data(), std::min<std::size_t>(value->size(), size - 1u));
    return buffer[0] != '\0';
}

long OSGetEnvironmentLong(const char* name) {
    const auto value = Lookup(name);
    if (!value) {
        return 0;
    }
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        if (negative) {
            if (result < (LONG_MIN + digit) / 10) {
                return LONG_MIN;
            }
            result = result * 10 - digit;
        } else {
            if (result > (LONG_MAX - digit) / 10) {
                return LONG_MAX;
            }
            result = result * 10 + digit;
        }
    }
    return result;
}

STATUS OSSetEnvironmentVariable(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') {
        return ERR_BAD_PARAM;
    }
    const std::string_view name_view(name);
    if (name_view.find('=') != std::string_view::npos || HasLineBreak(name_view) ||
        codec::TrimBlanks(name_view).empty() || (value != nullptr && HasLineBreak(value))) {
        return ERR_BAD_PARAM;
    }
    const std::string key = UpperAscii(codec::TrimBlanks(name_view));

    std::lock_guard writer(write_mutex);
    const std::string path = IniPath();
    store::ForgetSnapshotStat(path);  // this thread reads its own write
    std::vector<std::string> lines = SplitLines(ReadCapped(path));
    bool replaced = false;
    std::vector<std::string> out;
    out.reserve(lines.size() + 1);
    for (std::string& line : lines) {
        auto line_name = LineName(line, nullptr);
        if (line_name && *line_name == key) {
            if (value == nullptr || replaced) {
                if (value == nullptr) {
                    continue;  // removing: drop every line of that name
                }
                out.push_back(std::move(line));  // later duplicates stay as they were
                continue;
            }
            out.push_back(std::string(name) + "=" + value);
            replaced = true;
            continue;
        }
        out.push_back(std::move(line));
    }
    if (value != nullptr && !replaced) {
        out.push_back(std::string(name) + "=" + value);
    }

    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) {
            return ERR_INI;
        }
        for (const std::string& line : out) {
            file << line << '\n';
        }
        file.flush();
        if (!file) {
            std::remove(temp.c_str());
            return ERR_INI;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return ERR_INI;
    }
    return NOERROR;
}

STATUS OSSetEnvironmentInt(const char* name, long value) {
    return OSSetEnvironmentVariable(name, std::to_string(value).c_str());
}

STATUS GetServerName(char* buffer, WORD size) {
    return CopyIdentity("ServerName", buffer, size);
}

STATUS GetServerDomain(char* buffer, WORD size) {
    return CopyIdentity("Domain", buffer, size);
}

}  // namespace notes
