// Expanding a typical HTML signature (about 2 KB, ten tags: fields, a
// formula, a database and a directory look-up), cold (a new message: empty
// result cache) and warm (the message's cache already holds every result).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/cached_lookups.h"
#include "base/task_state.h"
#include "bench/bench_signature.h"
#include "notes/core/runtime.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/parser.h"

namespace {

namespace fs = std::filesystem;

using bench::kSignature;

struct Fixture {
    std::string dir;
    notes::DatabaseGuard db;
    notes::NoteGuard note;

    Fixture() {
        dir = (fs::temp_directory_path() / ("zodo-bench-template-" + std::to_string(::getpid())))
                  .string();
        fs::remove_all(dir);
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        zodo::SetNotInitialised(false);
        for (const char* file : {"names.json", "offices.json", "zodo.json"}) {
            std::ifstream in(fs::path(ZODO_SOURCE_DIR) / "examples" / file);
            std::stringstream text;
            text << in.rdbuf();
            notes::store::json::ImportSummary summary;
            std::string error;
            notes::store::json::ImportDatabase(text.str(), dir, &summary, &error);
        }
        notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, true);
        notes::NSFDbOpen("mail.nsf", db.out());
        notes::NSFNoteCreate(db.get(), note.out());
        notes::NSFItemSetText(note.get(), "From", "CN=Ann Lee/OU=Sales/O=Acme", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "InetFrom", "ann.lee@acme.example", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "Subject", "Quote for the new order", notes::MAXWORD);
    }
    ~Fixture() {
        note.reset();
        db.reset();
        fs::remove_all(dir);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_ExpandCold(benchmark::State& state) {
    Fixture& f = Shared();
    const icu::UnicodeString signature = icu::UnicodeString::fromUTF8(kSignature);
    for (auto _ : state) {
        zodo::CachedLookups cache;
        icu::UnicodeString text(signature);
        zodo::FINDCOMMAND(&cache, f.note.get(), text, zodo::kOutputHtml, nullptr, nullptr);
        benchmark::DoNotOptimize(text.length());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(kSignature)));
}
BENCHMARK(BM_ExpandCold)->Unit(benchmark::kMicrosecond);

void BM_ExpandWarm(benchmark::State& state) {
    Fixture& f = Shared();
    const icu::UnicodeString signature = icu::UnicodeString::fromUTF8(kSignature);
    zodo::CachedLookups cache;
    icu::UnicodeString first(signature);
    zodo::FINDCOMMAND(&cache, f.note.get(), first, zodo::kOutputHtml, nullptr, nullptr);
    for (auto _ : state) {
        icu::UnicodeString text(signature);
        zodo::FINDCOMMAND(&cache, f.note.get(), text, zodo::kOutputHtml, nullptr, nullptr);
        benchmark::DoNotOptimize(text.length());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(kSignature)));
}
BENCHMARK(BM_ExpandWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
