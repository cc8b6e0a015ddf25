// Shared set-up of the store and view benchmarks: a scratch data directory
// and a database of n documents made through the JSON import.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "notes/core/runtime.h"
#include "notes/store/json_database.h"

namespace zodo::bench {

inline std::filesystem::path BenchDataDirectory(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zodo-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    notes::server::SetDataDirectory(dir);
    // Removed at exit, after the benchmark's own statics have closed their
    // handles (they were made after this one).
    static struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{dir};
    return dir;
}

// JSON of `database` with `count` Metadata documents keyed "k000000".. and
// a view "Metadata" on that key.
inline std::string BenchDatabaseJson(const std::string& database, int count) {
    std::string json =
        "{\"database\":\"" + database +
        "\",\"views\":[{\"name\":\"Metadata\",\"selection\":{\"forms\":[\"Metadata\"]},"
        "\"columns\":[{\"item\":\"Key\",\"sort\":\"ascending\"},{\"item\":\"MetaList\"}]}],"
        "\"documents\":[";
    char doc[256];
    for (int i = 0; i < count; ++i) {
        std::snprintf(doc, sizeof doc,
                      "%s{\"items\":[{\"name\":\"Form\",\"type\":\"text\",\"value\":\"Metadata\"},"
                      "{\"name\":\"Key\",\"type\":\"text\",\"value\":\"k%06d\"},"
                      "{\"name\":\"MetaList\",\"type\":\"textlist\",\"value\":[\"a%d\",\"b\"]},"
                      "{\"name\":\"SortNumber\",\"type\":\"number\",\"value\":%d}]}",
                      i == 0 ? "" : ",", i, i, i);
        json += doc;
    }
    json += "]}";
    return json;
}

inline bool MakeBenchDatabase(const std::string& database, int count) {
    notes::store::json::ImportSummary summary;
    std::string error;
    const bool ok = notes::store::json::ImportDatabase(BenchDatabaseJson(database, count), ".",
                                                       &summary, &error);
    if (!ok) {
        std::fprintf(stderr, "bench set-up failed: %s\n", error.c_str());
    }
    return ok;
}

}  // namespace zodo::bench
