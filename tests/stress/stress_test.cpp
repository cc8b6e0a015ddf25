// Many router threads and two processes pass mail through the hook on one
// data directory while reloads are asked for and the configuration and the
// directory change: every message is processed exactly once and counted
// once, no message is marked twice, and the reloads reach both processes
// through the shared generation. The server document names the server, so
// every rebuild writes its checksums where the change test looks, and the
// membership caches are on, so the directory's changes empty them. Meant to
// run under ThreadSanitizer as well (the program test_stress).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config/cache_lifetime.h"
#include "entry/exports.h"
#include "entry/extmngr.h"
#include "notes/core/em_dispatch.h"
#include "notes/core/runtime.h"
#include "notes/server/task.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mq.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/stats.h"
#include "platform/status.h"
#include "settings/shared_state.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {
namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 250;

std::int32_t Stat(const char* name) {
    std::int32_t value = 0;
    return notes::StatQueryLong("LMS", name, &value) == notes::NOERROR ? value : -1;
}

// Saves a document of form `form` in `database`, as an administrator's edit
// would, while mail flows.
void ChangeDocument(const char* database, const char* form, const char* tag, int round) {
    notes::DatabaseGuard db;
    if (notes::NSFDbOpen(database, db.out()) != notes::NOERROR) {
        return;
    }
    notes::NoteGuard note;
    if (notes::NSFNoteCreate(db.get(), note.out()) != notes::NOERROR) {
        return;
    }
    const std::string name = std::string(tag) + std::to_string(round);
    notes::NSFItemSetText(note.get(), "Form", form, notes::MAXWORD);
    notes::NSFItemSetText(note.get(), "CommandName", name.c_str(), notes::MAXWORD);
    notes::NSFItemSetText(note.get(), "ListName", name.c_str(), notes::MAXWORD);
    notes::NSFItemSetText(note.get(), "Members", "CN=Ann Lee/O=Acme", notes::MAXWORD);
    notes::NSFNoteUpdate(note.get(), 0);
}

// Deposits kThreads x kPerThread notes from kThreads threads, asking for a
// reload now and then; returns the number of notes that came back marked
// exactly once by this process, or -1 on a platform error.
int RunRouters(const char* tag) {
    std::atomic<int> marked{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            notes::DatabaseGuard db;
            if (notes::NSFDbOpen("mail.box", db.out()) != notes::NOERROR) {
                failed = true;
                return;
            }
            for (int i = 0; i < kPerThread; ++i) {
                if (t == 0 && i % 25 == 0) {
                    RefreshCacheNODB(1);  // "tell zodo refresh" in between
                }
                if (t == 1 && i % 30 == 0) {
                    ChangeDocument("zodo.nsf", "Command", tag, i);  // the administrator
                }
                if (t == 2 && i % 30 == 15) {
                    ChangeDocument("names.nsf", "Group", tag, i);  // the directory
                }
                notes::NoteGuard note;
                if (notes::NSFNoteCreate(db.get(), note.out()) != notes::NOERROR) {
                    failed = true;
                    return;
                }
                const std::string subject = std::string(tag) + std::to_string(t * 1000 + i);
                notes::NSFItemSetText(note.get(), "Subject", subject.c_str(), notes::MAXWORD);
                notes::NSFItemSetText(note.get(), "From", "Ann Lee/Acme", notes::MAXWORD);
                if (i % 40 == 7) {
                    notes::NSFItemSetText(note.get(), "LKReloadCache", "1", notes::MAXWORD);
                }
                if (notes::NSFNoteUpdate(note.get(), 0) != notes::NOERROR) {
                    failed = true;
                    return;
                }
                // Marked once: the marker and exactly one version item.
                if (notes::NSFItemIsPresent(note.get(), "LKeSigProcessed", 0) &&
                    notes::NSFItemGetTextListEntries(note.get(), "MAIL_SIG_VERSION") == 1) {
                    marked.fetch_add(1);
                }
                notes::NOTE_INFO info;
                notes::NSFNoteGetInfo(note.get(), &info);
                notes::NSFNoteDelete(db.get(), info.NoteID, 0);  // delivered
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return failed ? -1 : marked.load();
}

void EnterAsRouter(notes::MQHANDLE* queue) {
    notes::server::SetTaskStrings("Router", "Release 12");
    notes::server::SetExecutablePath("/opt/notes/nrouter");
    // The second process finds the queue made by the first: either way it
    // exists, which is all the add-in asks.
    notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, queue);
    ASSERT_EQ(MainEntryPoint(), 0);
    notes::DatabaseGuard db;
    ASSERT_EQ(notes::NSFDbOpen("mail.box", db.out()), notes::NOERROR);  // initialises
}

void Leave(notes::MQHANDLE queue) {
    notes::server::Terminate();
    DeregisterHooks();
    notes::MQClose(queue, 0);
}

bool WaitForFile(const std::filesystem::path& file) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(file);
}

// The second server process, started by the test below with the data
// directory in ZODO_STRESS_CHILD; skipped when run on its own.
TEST(StressChild, SecondProcess) {
    const char* dir = std::getenv("ZODO_STRESS_CHILD");
    if (dir == nullptr) {
        GTEST_SKIP() << "runs only as the second process of the stress test";
    }
    notes::server::SetDataDirectory(dir);
    notes::MQHANDLE queue = notes::MQHANDLE::Null;
    EnterAsRouter(&queue);
    std::ofstream(std::filesystem::path(dir) / "child.ready") << "ready";
    ASSERT_TRUE(WaitForFile(std::filesystem::path(dir) / "go"));
    const int marked = RunRouters("child-");
    EXPECT_EQ(marked, kThreads * kPerThread);
    EXPECT_EQ(Stat("Processes.Router.Total"), kThreads * kPerThread);
    std::ofstream(std::filesystem::path(dir) / "child.done") << marked;
    Leave(queue);
}

class StressTest : public ::testing::Test {
  protected:
    StressTest() {
        notes::OSSetEnvironmentVariable("ServerName", "CN=Mail1/O=Acme");
        EXPECT_EQ(notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        // The configuration database's real design, with a server document
        // that names this server and switches the membership caches on.
        std::ifstream design(ZODO_SOURCE_DIR "/examples/design/zodo.json");
        const std::string design_json(std::istreambuf_iterator<char>(design), {});
        std::string design_error;
        notes::store::json::ImportSummary design_summary;
        EXPECT_TRUE(notes::store::json::ImportDatabase(design_json, scratch_.path(),
                                                       &design_summary, &design_error))
            << design_error;
        EXPECT_TRUE(notes::store::json::ImportDatabase(
            R"({"database": "zodo.nsf", "documents": [{"items": [
                 {"name": "Form", "type": "text", "value": "ServerConfig"},
                 {"name": "ServerName", "type": "text", "value": "CN=Mail1/O=Acme"},
                 {"name": "CacheGroupsAndUsers", "type": "text", "value": "1"},
                 {"name": "RefreshCacheInterval", "type": "number", "value": 0}]}]})",
            scratch_.path(), &design_summary, &design_error))
            << design_error;
        // The mails' sender is a person of the directory: every mail passes
        // the internal-sender check and finds no configuration.
        std::string error;
        notes::store::json::ImportSummary summary;
        EXPECT_TRUE(notes::store::json::ImportDatabase(
            R"({"database": "names.nsf", "documents": [{"items": [
                 {"name": "Form", "type": "text", "value": "Person"},
                 {"name": "FullName", "type": "textlist", "value": ["CN=Ann Lee/O=Acme"]}]}]})",
            scratch_.path(), &summary, &error))
            << error;
    }
    ScratchDir scratch_{"stress"};
};

TEST_F(StressTest, TwoProcessesEightThreadsEveryMessageOnce) {
    if (std::getenv("ZODO_STRESS_CHILD") != nullptr) {
        GTEST_SKIP();
    }
    notes::MQHANDLE queue = notes::MQHANDLE::Null;
    EnterAsRouter(&queue);

    // The second process: this program again, running the test above.
    const std::string dir_env = "ZODO_STRESS_CHILD=" + scratch_.path().string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    env.push_back(const_cast<char*>(dir_env.c_str()));
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=StressChild.SecondProcess";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    ASSERT_TRUE(WaitForFile(scratch_.path() / "child.ready"));
    EXPECT_EQ(SharedReferenceCount(), 2);  // one block, both processes
    const notes::WORD generation = CacheGeneration();
    std::ofstream(scratch_.path() / "go") << "go";

    EXPECT_EQ(RunRouters("parent-"), kThreads * kPerThread);
    EXPECT_EQ(Stat("Processes.Router.Total"), kThreads * kPerThread);
    EXPECT_EQ(Stat("Processes.Router.NoConfig"), kThreads * kPerThread);

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    int child_marked = 0;
    std::ifstream(scratch_.path() / "child.done") >> child_marked;
    EXPECT_EQ(child_marked, kThreads * kPerThread);
    // The parent alone asked kPerThread / 25 times; the child's requests
    // raised the same shared generation.
    EXPECT_GT(static_cast<notes::WORD>(CacheGeneration() - generation), kPerThread / 25 + 1);
    Leave(queue);
}

}  // namespace
}  // namespace zodo::test
