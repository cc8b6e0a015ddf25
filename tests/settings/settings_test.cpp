// The log switches from LKeSigLogLevel, the server configuration's flags,
// and the configuration change check.
#include <gtest/gtest.h>

#include "base/log_switches.h"
#include "config/cache_lifetime.h"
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

}  // namespace
}  // namespace zodo::test
