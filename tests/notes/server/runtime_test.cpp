// The console, the task's identity, the server-quit test, and the add-in's
// process-wide lock and counter.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "notes/server/task.h"
#include "platform/atomic_counter.h"
#include "platform/console.h"
#include "platform/critical_section.h"
#include "platform/server.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;

TEST(ConsoleTest, LineWithStatusTextGoesToStdoutAndTheConsoleLog) {
    zodo::test::ScratchDir dir("console");
    testing::internal::CaptureStdout();
    // With ERR_NOEXIST, the status text is appended after the formatted text and a further ": ".
    // With NOERROR nothing is appended.
    AddInLogMessageText("%s: %s", ERR_NOEXIST, "Dori Varazeded", "Failed to open");
    AddInLogMessageText("%s: %s", NOERROR, "Dori Varazeded", "Started");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string expected =
        "Dori Varazeded: Failed to open: File does not exist\nDori Varazeded: Started\n";
    EXPECT_EQ(out, expected);
    // The console log is read from the scratch directory, so constructing ScratchDir is what
    // points the log file there; stdout and the file must hold the same two lines.
    std::ifstream in(dir.path() / "console.log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST(TaskTest, QuitFlagAndTaskStrings) {
    EXPECT_FALSE(AddInShouldTerminate());
    // The quit flag is set and then cleared again, so later tests in this binary start with
    // AddInShouldTerminate false.
    server::SetServerQuit(true);
    EXPECT_TRUE(AddInShouldTerminate());
    server::SetServerQuit(false);
    EXPECT_FALSE(AddInShouldTerminate());

    char text[512];
    const HMODULE program = OSGetProgramModule();
    EXPECT_NE(program, 0u);
    // OSLoadString returns the copied length: 0 before any task name is set, then 6 for the six
    // letters of "Router".
    EXPECT_EQ(OSLoadString(program, STRING_TASK_NAME, text, sizeof text), 0);
    server::SetTaskStrings("Router", "Release 9.0.1");
    EXPECT_EQ(OSLoadString(program, STRING_TASK_NAME, text, sizeof text), 6);
    EXPECT_STREQ(text, "Router");
    OSLoadString(program, STRING_TASK_VERSION, text, sizeof text);
    EXPECT_STREQ(text, "Release 9.0.1");
    // Module 0 is not the program module, so it does not see the name set above.
    OSLoadString(0, STRING_TASK_NAME, text, sizeof text);  // not the program module
    EXPECT_STRNE(text, "Router");
    // Empty strings restore the default for the tests that follow.
    server::SetTaskStrings("", "");
}

TEST(TaskTest, ExecutablePath) {
    char path[4096];
    ASSERT_EQ(OSGetExecutablePath(path, sizeof path), NOERROR);
    EXPECT_NE(std::string(path).find("test_notes_server"), std::string::npos);
    server::SetExecutablePath("/opt/notes/nrouter");
    ASSERT_EQ(OSGetExecutablePath(path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "/opt/notes/nrouter");
    char small[4];
    // A 4-byte buffer cannot hold the set path, so the call fails and leaves an empty string
    // rather than a cut path.
    EXPECT_EQ(OSGetExecutablePath(small, sizeof small), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[0], '\0');
    server::SetExecutablePath("");
}

TEST(CriticalSectionTest, OwnerMayEnterAgainAndOthersWait) {
    zodo::CriticalSection section;
    int shared = 0;
    {
        zodo::CriticalSectionLock outer(section);
        // The same thread locks twice without blocking, while another thread's try_lock fails as
        // long as the owner holds it.
        zodo::CriticalSectionLock inner(section);  // no self-deadlock
        std::thread other([&] { EXPECT_FALSE(section.try_lock()); });
        other.join();
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // std::lock_guard works because the section offers lock and unlock. Four threads
                // doing 1000 guarded increments each must total exactly 4000.
                std::lock_guard guard(section);
                ++shared;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared, 4000);
}

TEST(AtomicCounterTest, ReturnsTheNewValue) {
    zodo::AtomicCounter count;
    // Each call returns the value after its own change, not the value before it.
    EXPECT_EQ(count.Increment(), 1);
    EXPECT_EQ(count.Increment(), 2);
    EXPECT_EQ(count.Decrement(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread's increments and decrements cancel out, so the count stays at 1 only if
            // no update is lost.
            for (int i = 0; i < 5000; ++i) {
                count.Increment();
                count.Decrement();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(count.Value(), 1);
    EXPECT_EQ(count.Decrement(), 0);
    // The counter goes below zero to -1 instead of stopping at zero.
    EXPECT_EQ(count.Decrement(), -1);
}

}  // namespace
