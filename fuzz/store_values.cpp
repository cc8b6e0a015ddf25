// Fuzzes what the store reads from bytes it did not write itself: raw item
// values (every reader of platform/item_values.h), summary value tables
// (NIFSummaryValue), view designs (ParseViewDesign) and whole database
// files (a damaged or hostile file must open with a status or give
// statuses on every read, never crash).
//
//   ./build-fuzz/fuzz/fuzz_store_values -max_total_time=300 -max_len=65536
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "notes/core/runtime.h"
#include "notes/store/views/view_design.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace {

void ReadValues(const notes::BYTE* data, std::size_t size) {
    std::string text;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::vector<notes::TIMEDATE> times;
    double number;
    notes::TIMEDATE time;
    notes::UNID unid;
    notes::ReadTextValue(data, size, &text);
    notes::ReadTextListValue(data, size, &texts);
    notes::ReadNumberValue(data, size, &number);
    notes::ReadNumberListValue(data, size, &numbers);
    notes::ReadTimeValue(data, size, &time);
    notes::ReadTimeListValue(data, size, &times);
    notes::ReadNoteRefValue(data, size, &unid);
    for (notes::WORD i = 0; i < 4; ++i) {
        const notes::BYTE* value;
        notes::WORD length;
        notes::NIFSummaryValue(data, static_cast<notes::DWORD>(size), i, &value, &length);
    }
}

// Writes the input as a database file and reads what it can.
void OpenAsDatabase(const notes::BYTE* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("zodo-fuzz-store-" + std::to_string(::getpid()));
        notes::server::SetDataDirectory(d);
        return d;
    }();
    static struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    } cleanup;
    std::filesystem::remove(dir / "fuzz.nsf-wal");
    std::filesystem::remove(dir / "fuzz.nsf-shm");
    {
        std::ofstream out(dir / "fuzz.nsf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    notes::DatabaseGuard db;
    if (notes::NSFDbOpen("fuzz.nsf", db.out()) != notes::NOERROR) {
        return;
    }
    for (notes::NOTEID id = 1; id < 8; ++id) {
        notes::NoteGuard note;
        if (notes::NSFNoteOpen(db.get(), id, 0, note.out()) == notes::NOERROR) {
            char buffer[64];
            notes::NSFItemGetText(note.get(), "Form", buffer, sizeof buffer);
        }
    }
    notes::CollectionGuard collection;
    if (notes::NIFOpenCollection(db.get(), 1, 0, collection.out()) == notes::NOERROR) {
        notes::COLLECTIONPOSITION position;
        notes::MemoryGuard buffer;
        notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_NEXT, 1,
                              notes::NAVIGATE_NEXT, 100, notes::READ_MASK_SUMMARYVALUES,
                              buffer.out(), nullptr, nullptr, nullptr, nullptr);
        notes::DWORD matches;
        notes::NIFFindByName(collection.get(), "a", notes::FIND_CASE_INSENSITIVE, &position,
                             &matches);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadValues(data, size);
    notes::store::ViewDesign design;
    std::string error;
    notes::store::ParseViewDesign(std::string_view(reinterpret_cast<const char*>(data), size),
                                  &design, &error);
    // Database files: SQLite's header is 100 bytes; shorter inputs only
    // test the "not a database" path.
    OpenAsDatabase(data, size);
    return 0;
}
