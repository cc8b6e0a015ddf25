// Task gating, Router Only mode and hook registration.
#include <gtest/gtest.h>

#include "base/task_state.h"
#include "entry/task_gating.h"
#include "tests/support/pipeline_fixture.h"

namespace zodo::test {
namespace {

// The expected names drop the directory, everything from the first dot on, and a leading
// lower-case n, then lower-case the result. So "NServer" keeps its N as "nserver", and an empty
// path gives an empty name.
TEST(TaskGating, ProcessNameFromExecutablePath) {
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/notes/nserver", "server"},
        {"C:\\Domino\\nrouter.exe", "router"},
        {"/opt/hcl/domino/bin/nhttp.1.exe", "http"},
        {"/usr/bin/zodo", "zodo"},
        {"/x/NServer", "nserver"},  // only a lower-case leading n is dropped
        {"nesig.exe", "esig"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessNameFromPath(c.path), c.name) << c.path;
    }
}

// Entries are comma-separated. Each one matches when it occurs in the process name, with case and
// spaces kept, and the process "zodo" matches any list.
TEST(TaskGating, TaskListMatching) {
    struct Case {
        const char* list;
        const char* process;
        bool registers;
    } cases[] = {
        {kDefaultTaskList, "router", true},
        {kDefaultTaskList, "adminp", false},
        {"server,", "adminp", true},  // the empty last entry matches everything
        {" http", "http", false},     // spaces are kept
        {"HTTP", "http", false},      // case matters; process names are lower case
        {"smtp", "zodo", true},       // the command program always takes part
        {"smtp", "esig", false},
        {"rout", "router", true},  // an entry matches as a substring
        {"a,b,c,router", "router", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TaskListMatches(c.list, c.process, false), c.registers)
            << c.list << " / " << c.process;
    }
    std::string many;
    for (int i = 0; i < 1000; ++i) {
        many += "x,";
    }
    // With 1000 "x" entries nothing matches router. Adding a 1001st entry "y", which router does
    // not contain either, turns the answer true.
    EXPECT_FALSE(TaskListMatches(many.substr(0, many.size() - 1), "router", false));
    EXPECT_TRUE(TaskListMatches(many + "y", "router", false));  // the 1001st entry
}

// The task list leaves out router, so no hooks are registered and the deposited mail stays
// unmarked. The process name is still recorded.
TEST_F(PipelineTest, TaskNotInTheListRegistersNothing) {
    MakeConfigDb();
    notes::OSSetEnvironmentVariable("LKTaskList", "smtp,http");
    EXPECT_EQ(Enter("Router", "nrouter"), 0);
    const notes::NOTEID id = Deposit();
    EXPECT_FALSE(Has(id, "LKeSigProcessed"));
    EXPECT_STREQ(GetTaskState().processName, "router");
}

TEST_F(PipelineTest, RegisteredTaskMarksMailAndASecondEntryFails) {
    MakeConfigDb();
    EXPECT_EQ(Enter("Router", "nrouter"), 0);
    // Returning 1 shows that a second entry in the same process is refused.
    EXPECT_EQ(MainEntryPoint(), 1);  // hooks already registered
    const notes::NOTEID id = Deposit();
    EXPECT_EQ(Text(id, "LKeSigProcessed"), "Y");
}

TEST_F(PipelineTest, TaskWithoutDisplayNameUsesTheProcessName) {
    MakeConfigDb();
    // An empty display name makes MAIL_SIG_PROCESS fall back to the process name taken from
    // "nrouter".
    EXPECT_EQ(Enter("", "nrouter"), 0);
    const notes::NOTEID id = Deposit();
    EXPECT_EQ(Text(id, "MAIL_SIG_PROCESS"), "router");
}

// Each case uses the process nhttp, so the display name alone decides whether the task counts as
// the router. Leave runs between cases so each Enter starts afresh.
TEST_F(PipelineTest, RouterOnlyModeLoadsOnlyInTheRouter) {
    MakeConfigDb();
    struct Case {
        const char* setting;
        const char* task;
        bool marks;
    } cases[] = {
        {"Y", "HTTP Server", false},
        {"y", "Router", true},
        {"yes", "HTTP Server", true},  // only "y" or "Y" turns the mode on
    };
    for (const Case& c : cases) {
        notes::OSSetEnvironmentVariable("LKRouterOnly", c.setting);
        EXPECT_EQ(Enter(c.task, "nhttp"), 0);
        const notes::NOTEID id = Deposit();
        EXPECT_EQ(Has(id, "LKeSigProcessed"), c.marks) << c.setting << " " << c.task;
        Leave();
    }
}

// Mail deposited while no hooks are registered is unmarked. Once the router has entered, opening
// that note marks it and raises the Total statistic by one.
TEST_F(PipelineTest, RouterOnlyProcessesMailTheRouterOpens) {
    MakeConfigDb();
    notes::OSSetEnvironmentVariable("LKRouterOnly", "Y");
    ASSERT_EQ(Enter("Router", "nrouter"), 0);
    // Stored without the hook (before entry), then opened by the router.
    Leave();
    const notes::NOTEID id = Deposit();
    ASSERT_FALSE(Has(id, "LKeSigProcessed"));
    ASSERT_EQ(Enter("Router", "nrouter"), 0);
    const std::int32_t before = Stat("Total");
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);
    notes::NoteGuard note;
    ASSERT_EQ(notes::NSFNoteOpen(db.get(), id, 0, note.out()), notes::NOERROR);
    EXPECT_TRUE(notes::NSFItemIsPresent(note.get(), "LKeSigProcessed", 0));
    EXPECT_EQ(Stat("Total"), before + 1);
}

}  // namespace
}  // namespace zodo::test
