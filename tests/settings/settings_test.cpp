// The log switches from LKeSigLogLevel, the server configuration's flags,
// and the configuration change check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/log_switches.h"
#include "config/cache_lifetime.h"
#include "platform/nif.h"
#include "platform/time.h"
#include "settings/config_checksum.h"
#include "settings/server_config.h"
#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

TEST(LogSwitches, FromLogLevel) {
    struct Case {
        const char* value;
        bool debug;
        bool database;
    } cases[] = {
        {"3", true, true},  {"0", false, false}, {"1", false, true},
        {"2", true, false}, {"7", true, false},  // any other value keeps the switches
        {"", false, false},                      // absent reads as 0
    };
    ScratchDir scratch("switches");
    for (const Case& c : cases) {
        notes::OSSetEnvironmentVariable("LKeSigLogLevel", *c.value != '\0' ? c.value : nullptr);
        zodo::LoadIniDetails();
        EXPECT_EQ(IsDebugLogOn(), c.debug) << c.value;
        EXPECT_EQ(IsDatabaseLogOn(), c.database) << c.value;
    }
}

TEST(ServerFlags, OnExactlyWhenTheValueIsOne) {
    struct Case {
        const char* text;
        bool on;
    } cases[] = {{"1", true}, {" 1", true},  {"1x", true}, {"Yes", false},
                 {"", false}, {"11", false}, {"0", false}, {"01", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseServerFlag(c.text), c.on) << c.text;
    }
}

TEST(Checksum, Crc32) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
}

constexpr const char* kUpdatedConfig = R"({
  "database": "zodo.nsf",
  "views": [{"name": "UpdatedConfig", "selection": {"forms": ["Config"]},
             "columns": [{"item": "Changed", "sort": "descending"}]}],
  "documents": [{"items": [
    {"name": "Form", "type": "text", "value": "Config"},
    {"name": "Changed", "type": "time", "value": "2020-01-01T00:00:00.00Z"}]}]
})";

TEST_F(PipelineTest, ChangeCheckComparesTheNewestChangeWithTheCache) {
    MakeConfigDb(kUpdatedConfig);
    ASSERT_EQ(Enter(), 0);
    Deposit();  // builds the cache now, long after 2020
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
    EXPECT_FALSE(IsConfigChanged(db.get()));

    // A configuration document changed after the cache was built.
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), note.out()), notes::NOERROR);
    notes::NSFItemSetText(note.get(), "Form", "Config", notes::MAXWORD);
    notes::TIMEDATE later = CacheBuiltTime();
    notes::TimeDateAdjust(&later, 0, 5, 0, 0, 0, 0, 0);
    notes::NSFItemSetTime(note.get(), "Changed", &later);
    ASSERT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
    EXPECT_TRUE(IsConfigChanged(db.get()));

    // A message sees it, asks for a reload and rebuilds (it is alone).
    const notes::WORD generation = CacheGeneration();
    Deposit();
    EXPECT_EQ(CacheGeneration(), static_cast<notes::WORD>(generation + 1));
    EXPECT_EQ(CacheBuiltGeneration(), CacheGeneration());
}

TEST_F(PipelineTest, ChangeCheckWithoutItsViewSaysNoChange) {
    MakeConfigDb();
    ASSERT_EQ(Enter(), 0);
    Deposit();
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
    EXPECT_FALSE(IsConfigChanged(db.get()));
}

// Two processes on one configuration database: each rebuild writes its
// checksums into the server document, which "UpdatedConfig" lists. That
// write is bookkeeping: it must not look like a change to the other
// process (which would rebuild, write, and make this one rebuild in turn),
// while an administrator's edit of the same document still counts, even
// when a later checksum write hides its modification time.
TEST_F(PipelineTest, ChecksumWritesOfAnyProcessAreNoConfigurationChange) {
    std::ifstream design(ZODO_SOURCE_DIR "/examples/design/zodo.json");
    MakeConfigDb(std::string(std::istreambuf_iterator<char>(design), {}));
    MakeConfigDb(R"({"database": "zodo.nsf", "documents": [{"key": "server", "items": [
        {"name": "Form", "type": "text", "value": "ServerConfig"},
        {"name": "ServerName", "type": "text", "value": "CN=Mail1/O=Acme"},
        {"name": "RefreshCacheInterval", "type": "number", "value": 0},
        {"name": "FilterFormula", "type": "text", "value": ""}]}]})");
    ASSERT_EQ(Enter(), 0);
    Deposit();  // builds the cache and writes its checksums
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("zodo.nsf", db.out()), notes::NOERROR);
    const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    const auto server_document = [&db] {
        notes::NOTEID view = 0;
        notes::NIFFindDesignNoteExt(db.get(), "ServerLog", notes::NOTE_CLASS_VIEW,
                                    notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view);
        notes::CollectionGuard collection;
        notes::NIFOpenCollection(db.get(), view, 0, collection.out());
        notes::COLLECTIONPOSITION position;
        notes::DWORD matches = 0;
        notes::NIFFindByName(collection.get(), "CN=Mail1/O=Acme", notes::FIND_CASE_INSENSITIVE,
                             &position, &matches);
        notes::MemoryGuard buffer;
        notes::DWORD length = 0, skipped = 0, returned = 0;
        notes::WORD signal = 0;
        notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_CURRENT, 0,
                              notes::NAVIGATE_NEXT, 1, notes::READ_MASK_NOTEID, buffer.out(),
                              &length, &skipped, &returned, &signal);
        notes::NOTEID id = 0;
        notes::LockedObject ids(buffer.get());
        if (returned == 1 && ids.get() != nullptr) {
            std::memcpy(&id, ids.bytes(), sizeof id);
        }
        return id;
    };
    const notes::NOTEID id = server_document();
    ASSERT_NE(id, 0u);
    const auto edit = [&](const char* filter) {
        notes::NoteGuard note;
        ASSERT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "FilterFormula", filter, notes::MAXWORD);
        ASSERT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
    };

    later();
    UpdateServerDocCRC();  // another process rebuilt
    EXPECT_FALSE(IsConfigChanged(db.get()));
    EXPECT_FALSE(IsConfigChanged(db.get()));  // and remembered, not looked at again

    later();
    edit("@True");  // the administrator, then another rebuild on top
    later();
    UpdateServerDocCRC();
    EXPECT_TRUE(IsConfigChanged(db.get()));

    // After this process's own rebuild, the others' writes pass again.
    const notes::WORD generation = CacheGeneration();
    Deposit();
    EXPECT_EQ(CacheGeneration(), static_cast<notes::WORD>(generation + 1));
    later();
    UpdateServerDocCRC();
    EXPECT_FALSE(IsConfigChanged(db.get()));

    // Any other document newer than the cache is a change.
    later();
    MakeConfigDb(R"({"database": "zodo.nsf", "documents": [{"items": [
        {"name": "Form", "type": "text", "value": "Configuration"},
        {"name": "ConfigName", "type": "text", "value": "NEW"}]}]})");
    EXPECT_TRUE(IsConfigChanged(db.get()));
}

}  // namespace
}  // namespace zodo::test
