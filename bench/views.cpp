// Views: find by key and read entries in a view of 100,000 documents.
//
//   ./build/bench/bench_views
#include <benchmark/benchmark.h>

#include <random>

#include "bench/store_bench_data.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace {

using namespace notes;

constexpr int kDocuments = 100000;

struct Views {
    Views() {
        zodo::bench::BenchDataDirectory("views");
        zodo::bench::MakeBenchDatabase("views.nsf", kDocuments);
        NSFDbOpen("views.nsf", db.out());
        NOTEID view = 0;
        NIFFindDesignNoteExt(db.get(), "Metadata", NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS,
                             &view);
        NIFOpenCollection(db.get(), view, 0, collection.out());
    }
    DatabaseGuard db;
    CollectionGuard collection;
};

Views& TheViews() {
    static Views views;
    return views;
}

void BM_FindByKey(benchmark::State& state) {
    Views& views = TheViews();
    std::mt19937 random(3);
    char key[16];
    for (auto _ : state) {
        std::snprintf(key, sizeof key, "K%06d", static_cast<int>(random() % kDocuments));
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        if (NIFFindByName(views.collection.get(), key, FIND_CASE_INSENSITIVE, &position,
                          &matches) != NOERROR) {
            state.SkipWithError("key not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByKey);

// Find a key, then read its entry with the summary values.
void BM_FindAndRead(benchmark::State& state) {
    Views& views = TheViews();
    std::mt19937 random(4);
    char key[16];
    for (auto _ : state) {
        std::snprintf(key, sizeof key, "k%06d", static_cast<int>(random() % kDocuments));
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        NIFFindByName(views.collection.get(), key, FIND_CASE_INSENSITIVE, &position, &matches);
        MemoryGuard buffer;
        DWORD returned = 0;
        NIFReadEntries(views.collection.get(), &position, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT,
                       matches, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, buffer.out(), nullptr,
                       nullptr, &returned, nullptr);
        benchmark::DoNotOptimize(returned);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindAndRead);

// Open the view and its collection (no document is read).
void BM_OpenCollection(benchmark::State& state) {
    Views& views = TheViews();
    for (auto _ : state) {
        NOTEID view = 0;
        NIFFindDesignNoteExt(views.db.get(), "Metadata", NOTE_CLASS_VIEW,
                             DFLAGPAT_VIEWS_AND_FOLDERS, &view);
        CollectionGuard collection;
        NIFOpenCollection(views.db.get(), view, 0, collection.out());
    }
}
BENCHMARK(BM_OpenCollection);

// Read the whole view, note ids only, in 64 KB buffers.
void BM_ReadWholeView(benchmark::State& state) {
    Views& views = TheViews();
    for (auto _ : state) {
        COLLECTIONPOSITION position;
        WORD signal = 0;
        DWORD total = 0;
        do {
            MemoryGuard buffer;
            DWORD returned = 0;
            NIFReadEntries(views.collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT,
                           0xFFFFFFFF, READ_MASK_NOTEID, buffer.out(), nullptr, nullptr, &returned,
                           &signal);
            total += returned;
        } while (signal & SIGNAL_MORE_TO_DO);
        if (total != kDocuments) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_ReadWholeView)->Unit(benchmark::kMillisecond);

}  // namespace
