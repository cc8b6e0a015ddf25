// The directory: name look-ups and names lists in a names.nsf of 100,000
// people and 10,000 groups (built once per process, in a scratch data
// directory under the system's temporary folder).
//
//   ./build/bench/bench_directory
//
// Groups: "Group n" holds 20 people (abbreviated names) and the groups
// 4n+1 .. 4n+4, so every person sits in about two groups directly and in
// about seven more through nesting.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "notes/core/runtime.h"
#include "notes/names/directory.h"
#include "notes/store/database.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/name_lookup.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

using namespace notes;

constexpr int kPeople = 100000;
constexpr int kGroups = 10000;
constexpr int kDirectMembers = 20;

std::string PersonName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "Person %06d/Sales/Acme", i);
    return name;
}

bool AppendList(NOTEHANDLE note, const char* item, const std::vector<std::string>& list) {
    const RawValue value = MakeTextListValue(list);
    return NSFItemAppend(note, ITEM_SUMMARY, item, 0, TYPE_TEXT_LIST, value.data() + 2,
                         value.size() - 2) == NOERROR;
}

struct Directory {
    Directory() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-bench-directory-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        server::SetDataDirectory(dir);
        ok = Build();
    }
    ~Directory() {
        names::CloseDirectory();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    bool Build() {
        if (NSFDbCreate(names::kDirectoryPath, DBCLASS_NOTEFILE, false) != NOERROR) {
            return false;
        }
        DatabaseGuard db;
        if (NSFDbOpen(names::kDirectoryPath, db.out()) != NOERROR ||
            names::CreateDirectoryViews(db.get()) != NOERROR ||
            store::BeginBatch(db.get()) != NOERROR) {
            return false;
        }
        std::mt19937 random(7);
        bool good = true;
        for (int i = 0; i < kPeople && good; ++i) {
            NoteGuard note;
            char short_name[16];
            char internet[48];
            std::snprintf(short_name, sizeof short_name, "p%06d", i);
            std::snprintf(internet, sizeof internet, "person.%06d@acme.example", i);
            good = NSFNoteCreate(db.get(), note.out()) == NOERROR &&
                   NSFItemSetText(note.get(), "Form", "Person", MAXWORD) == NOERROR &&
                   AppendList(note.get(), "FullName",
                              {"CN=Person " + std::string(short_name + 1) + "/OU=Sales/O=Acme",
                               "Person " + std::string(short_name + 1)}) &&
                   NSFItemSetText(note.get(), "ShortName", short_name, MAXWORD) == NOERROR &&
                   NSFItemSetText(note.get(), "InternetAddress", internet, MAXWORD) == NOERROR &&
                   NSFItemSetText(note.get(), "MailFile", "mail/person.nsf", MAXWORD) == NOERROR &&
                   NSFNoteUpdate(note.get(), 0) == NOERROR;
        }
        for (int g = 0; g < kGroups && good; ++g) {
            std::vector<std::string> members;
            for (int m = 0; m < kDirectMembers; ++m) {
                members.push_back(PersonName(static_cast<int>(random() % kPeople)));
            }
            for (int c = 4 * g + 1; c <= 4 * g + 4 && c < kGroups; ++c) {
                members.push_back("Group " + std::to_string(c));
            }
            NoteGuard note;
            good = NSFNoteCreate(db.get(), note.out()) == NOERROR &&
                   NSFItemSetText(note.get(), "Form", "Group", MAXWORD) == NOERROR &&
                   AppendList(note.get(), "ListName", {"Group " + std::to_string(g)}) &&
                   AppendList(note.get(), "Members", members) &&
                   NSFNoteUpdate(note.get(), 0) == NOERROR;
        }
        if (!good) {
            store::RollbackBatch(db.get());
            return false;
        }
        return store::CommitBatch(db.get()) == NOERROR;
    }

    std::filesystem::path dir;
    bool ok = false;
};

Directory& TheDirectory() {
    static Directory directory;
    return directory;
}

// One name, one item, the first value read, as the add-in's look-ups do.
bool LookupFirstValue(const char* space, const std::string& name, const char* item) {
    MemoryGuard result;
    if (NAMELookup2(nullptr, 32, 1, space, 1, name.c_str(), 1, item, result.out()) != NOERROR) {
        return false;
    }
    LockedObject data(result.get());
    DWORD matches = 0;
    const void* record = NAMELocateNextName2(data.get(), nullptr, &matches);
    const void* match = NAMELocateNextMatch2(data.get(), record, nullptr);
    char value[1024];
    return matches > 0 && match != nullptr &&
           NAMEGetTextItem2(match, 0, 0, value, sizeof value) == NOERROR;
}

void BM_LookupPersonByAbbreviatedName(benchmark::State& state) {
    if (!TheDirectory().ok) {
        state.SkipWithError("directory set-up failed");
        return;
    }
    std::mt19937 random(11);
    for (auto _ : state) {
        if (!LookupFirstValue("$Users", PersonName(static_cast<int>(random() % kPeople)),
                              "FullName")) {
            state.SkipWithError("person not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupPersonByAbbreviatedName)->Unit(benchmark::kMicrosecond);

void BM_LookupPersonByInternetAddress(benchmark::State& state) {
    if (!TheDirectory().ok) {
        state.SkipWithError("directory set-up failed");
        return;
    }
    std::mt19937 random(12);
    char address[48];
    for (auto _ : state) {
        std::snprintf(address, sizeof address, "Person.%06d@ACME.example",
                      static_cast<int>(random() % kPeople));
        if (!LookupFirstValue("$Users", address, "FullName")) {
            state.SkipWithError("person not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupPersonByInternetAddress)->Unit(benchmark::kMicrosecond);

void BM_LookupGroupMembers(benchmark::State& state) {
    if (!TheDirectory().ok) {
        state.SkipWithError("directory set-up failed");
        return;
    }
    std::mt19937 random(13);
    for (auto _ : state) {
        if (!LookupFirstValue("($VIMGroups)", "Group " + std::to_string(random() % kGroups),
                              "Members")) {
            state.SkipWithError("group not found");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupGroupMembers)->Unit(benchmark::kMicrosecond);

void BM_NamesList(benchmark::State& state) {
    if (!TheDirectory().ok) {
        state.SkipWithError("directory set-up failed");
        return;
    }
    std::mt19937 random(14);
    std::size_t names = 0;
    for (auto _ : state) {
        MemoryGuard list;
        const std::string user = PersonName(static_cast<int>(random() % kPeople));
        if (NAMECreateNamesList(nullptr, user.c_str(), list.out()) != NOERROR) {
            state.SkipWithError("names list failed");
            break;
        }
        LockedObject data(list.get());
        names += static_cast<const NAMES_LIST*>(data.get())->NumNames;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["names_per_list"] =
        benchmark::Counter(static_cast<double>(names), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NamesList)->Unit(benchmark::kMicrosecond);

// Every person with one item (flags 33, an empty name), as the user walk
// of the local-signature tools asks.
void BM_ListAllPeople(benchmark::State& state) {
    if (!TheDirectory().ok) {
        state.SkipWithError("directory set-up failed");
        return;
    }
    for (auto _ : state) {
        MemoryGuard result;
        DWORD matches = 0;
        if (NAMELookup2(nullptr, 33, 1, "($VIMPeople)", 1, "", 1, "FullName", result.out()) !=
            NOERROR) {
            state.SkipWithError("look-up failed");
            break;
        }
        LockedObject data(result.get());
        NAMELocateNextName2(data.get(), nullptr, &matches);
        if (matches != kPeople) {
            state.SkipWithError("wrong number of people");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
}
BENCHMARK(BM_ListAllPeople)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
