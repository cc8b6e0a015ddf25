// LogLine's gating (before initialisation, by level and debug switch) and
// what reaches the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/log.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test starts from an uninitialised process at log level 0 and leaves
// it so, in a scratch data directory (the console writes its log there).
class LogLineTest : public testing::Test {
  protected:
    void SetUp() override {
        zodo::SetNotInitialised(true);
        zodo::SetLogLevel(0);
    }
    void TearDown() override {
        zodo::SetNotInitialised(true);
        zodo::SetLogLevel(0);
    }
    std::filesystem::path ConsoleLog() const { return scratch_.path() / "console.log"; }

    zodo::test::ScratchDir scratch_{"log"};
};

// A pointer that cannot be read: formatting it would crash, so a hidden
// message must never be formatted.
const char* const kUnreadable = reinterpret_cast<const char*>(16);

TEST_F(LogLineTest, BeforeInitialisationOnlyLevelOneReachesStandardOutput) {
    zodo::SetLogLevel(3);  // even with every switch on
    CaptureStdout();
    zodo::LogLine(0, "trace %s", 0, 0, kUnreadable);
    zodo::LogLine(2, "other level %d", 0, 0, 2);
    zodo::LogLine(1, "failed: %d", 0, notes::ERR_NO_MEMORY, 42);
    EXPECT_EQ(GetCapturedStdout(), "failed: 42\n");
    EXPECT_FALSE(std::filesystem::exists(ConsoleLog()));
}

TEST_F(LogLineTest, HiddenTraceCostsNoFormatting) {
    zodo::SetNotInitialised(false);
    CaptureStdout();
    zodo::LogLine(0, "trace %s", 0, 0, kUnreadable);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(LogLineTest, ShownMessagesGoToTheConsoleWithTheProductAndStatus) {
    zodo::SetNotInitialised(false);
    CaptureStdout();
    zodo::LogLine(1, "GETTAGS-Failed %s", 0, notes::ERR_NO_MEMORY, "here");
    zodo::LogLine(1, "no status", 0, 0);
    zodo::LogLine(0, "GETTAGS-Start", 0, 0);  // debug switch off: hidden
    zodo::SetLogLevel(2);
    zodo::LogLine(0, "GETTAGS-Start", 0, 0);
    EXPECT_EQ(GetCapturedStdout(),
              "Dori Varazeded: GETTAGS-Failed here: Insufficient memory\n"
              "Dori Varazeded: no status\n"
              "Dori Varazeded: GETTAGS-Start\n");
}

TEST_F(LogLineTest, LevelNumbersSetTheSwitches) {
    struct Case {
        int level;
        bool debug;
        bool database;
    };
    for (const Case c :
         {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}}) {
        zodo::SetLogLevel(c.level);
        EXPECT_EQ(zodo::IsDebugLogOn(), c.debug) << c.level;
        EXPECT_EQ(zodo::IsDatabaseLogOn(), c.database) << c.level;
    }
    // Any other value leaves them as they are.
    zodo::SetLogLevel(3);
    zodo::SetLogLevel(7);
    zodo::SetLogLevel(-1);
    EXPECT_TRUE(zodo::IsDebugLogOn());
    EXPECT_TRUE(zodo::IsDatabaseLogOn());
}

TEST_F(LogLineTest, UnicodeDumpPrintsOnlyWithTheDebugSwitch) {
    zodo::SetNotInitialised(false);
    CaptureStdout();
    zodo::UnicodeDump(icu::UnicodeString(u"hidden"));
    zodo::SetLogLevel(2);
    zodo::UnicodeDump(icu::UnicodeString(u"shown \U0001F600"));
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("hidden"), std::string::npos);
    EXPECT_EQ(out.rfind("UnicodeDump:-shown ", 0), 0u);
    EXPECT_NE(out.find(" 8\n"), std::string::npos);  // length in UTF-16 units
}

TEST_F(LogLineTest, NullFormatIsIgnored) {
    zodo::SetNotInitialised(false);
    CaptureStdout();
    zodo::LogLine(1, nullptr, 0, 0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
