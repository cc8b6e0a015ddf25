// The store: database open/close, note open/read, note update, and importing
// 100,000 documents.
//
//   ./build/bench/bench_store
#include <benchmark/benchmark.h>

#include <random>

#include "bench/store_bench_data.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

using namespace notes;

constexpr int kDocuments = 10000;

struct Store {
    Store() {
        zodo::bench::BenchDataDirectory("store");
        zodo::bench::MakeBenchDatabase("store.nsf", kDocuments);
        NSFDbOpen("store.nsf", db.out());
    }
    DatabaseGuard db;
};

Store& TheStore() {
    static Store store;
    return store;
}

// Open a document, read two items, close it.
void BM_NoteOpenRead(benchmark::State& state) {
    Store& store = TheStore();
    std::mt19937 random(1);
    char text[64];
    for (auto _ : state) {
        const NOTEID id = 2 + random() % kDocuments;  // note 1 is the view
        NoteGuard note;
        if (NSFNoteOpen(store.db.get(), id, 0, note.out()) != NOERROR) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(NSFItemGetText(note.get(), "Key", text, sizeof text));
        benchmark::DoNotOptimize(NSFItemGetTextListEntries(note.get(), "MetaList"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoteOpenRead);

// Open, change an item, update (one transaction, view index included).
void BM_NoteUpdate(benchmark::State& state) {
    Store& store = TheStore();
    std::mt19937 random(2);
    for (auto _ : state) {
        const NOTEID id = 2 + random() % kDocuments;
        NoteGuard note;
        NSFNoteOpen(store.db.get(), id, 0, note.out());
        const double n = random();
        NSFItemSetNumber(note.get(), "SortNumber", &n);
        if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
            state.SkipWithError("update failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoteUpdate);

// Open a database and close it again: what every per-message look-up pays.
void BM_DbOpenClose(benchmark::State& state) {
    TheStore();
    for (auto _ : state) {
        DatabaseGuard db;
        if (NSFDbOpen("store.nsf", db.out()) != NOERROR) {
            state.SkipWithError("open failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbOpenClose)->Unit(benchmark::kMicrosecond);

// Open, find a view, look one key up, read the document, close: a template
// tag's look-up against a database nobody keeps open.
void BM_DbOpenLookupClose(benchmark::State& state) {
    TheStore();
    std::mt19937 random(3);
    char key[16];
    char text[64];
    for (auto _ : state) {
        DatabaseGuard db;
        NOTEID view = 0;
        CollectionGuard collection;
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        std::snprintf(key, sizeof key, "k%06d", static_cast<int>(random() % kDocuments));
        if (NSFDbOpen("store.nsf", db.out()) != NOERROR ||
            NIFFindDesignNoteExt(db.get(), "Metadata", NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS,
                                 &view) != NOERROR ||
            NIFOpenCollection(db.get(), view, 0, collection.out()) != NOERROR ||
            NIFFindByName(collection.get(), key, FIND_CASE_INSENSITIVE, &position, &matches) !=
                NOERROR) {
            state.SkipWithError("look-up failed");
            break;
        }
        NoteGuard note;
        NSFNoteOpen(db.get(), 2 + random() % kDocuments, 0, note.out());
        benchmark::DoNotOptimize(NSFItemGetText(note.get(), "Key", text, sizeof text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DbOpenLookupClose)->Unit(benchmark::kMicrosecond);

// Import of 100,000 documents (four items each, one view) into a new
// database, in one transaction.
void BM_Import100k(benchmark::State& state) {
    TheStore();
    const std::string json = zodo::bench::BenchDatabaseJson("import.nsf", 100000);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(notes::server::DataDirectory() / "import.nsf");
        state.ResumeTiming();
        notes::store::json::ImportSummary summary;
        std::string error;
        if (!notes::store::json::ImportDatabase(json, ".", &summary, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Import100k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
