// Two processes with several threads each writing and reading one
// database: nothing lost, nothing torn, no "database is locked" failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

// Per process, 4 writers with 15 documents each make 60 documents, so both processes together make
// 120. Three rewrite rounds leave A and B at "3".
constexpr int kThreads = 4;
constexpr int kDocumentsPerThread = 15;
constexpr int kRewrites = 3;

// Creates documents, then rewrites each a few times; every write keeps
// items A and B equal, so a torn write shows as A != B.
int Writer(const std::string& who) {
    int failures = 0;
    DatabaseGuard db;
    if (NSFDbOpen("test.nsf", db.out()) != NOERROR) {
        return 1;
    }
    std::vector<NOTEID> ids;
    for (int i = 0; i < kDocumentsPerThread; ++i) {
        NoteGuard note;
        NSFNoteCreate(db.get(), note.out());
        const std::string key = who + "-" + std::to_string(i);
        NSFItemSetText(note.get(), "Form", "Work", MAXWORD);
        NSFItemSetText(note.get(), "Key", key.c_str(), MAXWORD);
        NSFItemSetText(note.get(), "A", "0", MAXWORD);
        NSFItemSetText(note.get(), "B", "0", MAXWORD);
        // A document that fails to save is counted and left out of ids, so the rewrite rounds
        // never touch it.
        if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
            ++failures;
            continue;
        }
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        ids.push_back(info.NoteID);
    }
    for (int round = 1; round <= kRewrites; ++round) {
        for (NOTEID id : ids) {
            NoteGuard note;
            if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR) {
                ++failures;
                continue;
            }
            const std::string value = std::to_string(round);
            NSFItemSetText(note.get(), "A", value.c_str(), MAXWORD);
            // A and B get the same value before a single update, so a reader sees them differ only
            // if that update is split.
            NSFItemSetText(note.get(), "B", value.c_str(), MAXWORD);
            if (NSFNoteUpdate(note.get(), 0) != NOERROR) {
                ++failures;
            }
        }
    }
    return failures;
}

// Opens whatever notes exist and checks that A equals B.
int Reader(std::atomic<bool>& stop) {
    int failures = 0;
    DatabaseGuard db;
    if (NSFDbOpen("test.nsf", db.out()) != NOERROR) {
        return 1;
    }
    while (!stop.load()) {
        // This probes IDs 1, 8, 15 and so on up to 393. Checking stop inside the loop lets the
        // reader quit soon after the writers finish.
        for (NOTEID id = 1; id < 400 && !stop.load(); id += 7) {
            NoteGuard note;
            const STATUS status = NSFNoteOpen(db.get(), id, 0, note.out());
            // An ID that no document holds yet is skipped, not counted as a failure.
            if (status == ERR_NOTE_NOT_FOUND) {
                continue;
            }
            if (status != NOERROR) {
                ++failures;
                continue;
            }
            // Sixteen bytes is enough, since the stored values are at most one digit.
            char a[16], b[16];
            NSFItemGetText(note.get(), "A", a, sizeof a);
            NSFItemGetText(note.get(), "B", b, sizeof b);
            if (std::string(a) != b) {
                ++failures;
            }
        }
    }
    return failures;
}

int RunWorkers(const std::string& process) {
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // The reader starts before the writers so that it overlaps their whole run. Failures from all
    // threads are summed atomically.
    std::thread reader([&] { failures += Reader(stop); });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] { failures += Writer(process + std::to_string(t)); });
    }
    for (auto& w : writers) {
        w.join();
    }
    // stop is set only after every writer has joined, so reading continues through every rewrite.
    stop = true;
    reader.join();
    return failures.load();
}

TEST_F(StoreTest, TwoProcessesAndThreadsShareOneDatabase) {
    // A view over the work, so the index is maintained under contention.
    {
        NoteGuard view;
        // The view is saved before the fork, so both processes' saves must keep its sorted index
        // current.
        ASSERT_EQ(NSFNoteCreate(db_.get(), view.out()), NOERROR);
        NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
        NSFItemSetText(view.get(), "$TITLE", "Work", MAXWORD);
        const char* design =
            R"({"selection":{"forms":["Work"]},"columns":[{"item":"Key","sort":"ascending"},{"item":"A"}]})";
        NSFItemSetText(view.get(), "$ViewDesign", design, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit skips atexit handlers and static destructors, so the child never runs the test
        // framework's shutdown code inherited from the parent.
        _exit(RunWorkers("child") == 0 ? 0 : 1);
    }
    EXPECT_EQ(RunWorkers("parent"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child reports success only through its exit code: 0 when it counted no failures.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Every document is there with its last values, and in the view.
    const int expected = 2 * kThreads * kDocumentsPerThread;
    NOTEID view_id = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db_.get(), "Work", NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS,
                                   &view_id),
              NOERROR);
    CollectionGuard collection;
    ASSERT_EQ(NIFOpenCollection(db_.get(), view_id, 0, collection.out()), NOERROR);
    COLLECTIONPOSITION position;
    MemoryGuard buffer;
    DWORD returned = 0;
    ASSERT_EQ(NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT,
                             0xFFFFFFFF, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, buffer.out(),
                             nullptr, nullptr, &returned, nullptr),
              NOERROR);
    // The view must hold all 120 documents, one entry each.
    EXPECT_EQ(returned, static_cast<DWORD>(expected));
    for (const char* who : {"child", "parent"}) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kDocumentsPerThread; ++i) {
                // The key is built exactly as Writer builds it, for example "child2-14" for thread
                // 2, document 14.
                const std::string key = who + std::to_string(t) + "-" + std::to_string(i);
                COLLECTIONPOSITION found;
                DWORD matches = 0;
                ASSERT_EQ(NIFFindByName(collection.get(), key.c_str(), FIND_CASE_INSENSITIVE,
                                        &found, &matches),
                          NOERROR)
                    << key;
                EXPECT_EQ(matches, 1u);
                NoteGuard note;
                ASSERT_EQ(NSFNoteOpen(db_.get(), found.note_id, 0, note.out()), NOERROR);
                char a[16];
                NSFItemGetText(note.get(), "A", a, sizeof a);
                // Every document must show the last round's value, not an earlier one.
                EXPECT_STREQ(a, std::to_string(kRewrites).c_str()) << key;
            }
        }
    }
}

}  // namespace
