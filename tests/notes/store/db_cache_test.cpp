// The database cache: a reopened database comes from the pool and still
// sees what other connections, and a replaced file, changed meanwhile;
// threads opening one database at once each get a connection of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "notes/core/runtime.h"
#include "notes/store/database.h"
#include "notes/store/db_pool.h"
#include "platform/guards.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

// Fixture on StoreTest's db_, open on test.nsf. Its tests tell a pooled reopen from a fresh one by
// the pool's counters.
class DbCacheTest : public StoreTest {
  protected:
    // Closes every idle pooled connection after each test, so no test is handed a connection, or
    // the designs it cached, left by an earlier one.
    void TearDown() override { store::DropIdleDatabases(); }

    // Running count of opens served from the pool. Tests read it just before an open and expect
    // one more after, e.g. 4 before means 5 after a pooled reopen.
    static std::size_t Reused() { return store::DatabasePoolCounters().reused; }

    // Stores a view note whose design selects notes of Form form and sorts on a Key column, the
    // column Find looks keys up in.
    static void AddView(DBHANDLE db, const char* title, const char* form) {
        NoteGuard view;
        ASSERT_EQ(NSFNoteCreate(db, view.out()), NOERROR);
        NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
        NSFItemSetText(view.get(), "$TITLE", title, MAXWORD);
        // For form "Memo" this gives
        // {"selection":{"forms":["Memo"]},"columns":[{"item":"Key","sort":"ascending"}]}. form is
        // pasted in unescaped, so it must not hold a quote.
        const std::string design = std::string(R"({"selection":{"forms":[")") + form +
                                   R"("]},"columns":[{"item":"Key","sort":"ascending"}]})";
        NSFItemSetText(view.get(), "$ViewDesign", design.c_str(), MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    }

    // Matches of `key` in view `title`; -1 when the view is not found.
    static int Find(DBHANDLE db, const char* title, const char* key) {
        // -1 comes only from a missing view or a collection that fails to open. A failed
        // NIFFindByName yields 0, which is how a key with no documents shows up in these tests.
        NOTEID view = 0;
        if (NIFFindDesignNoteExt(db, title, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &view) !=
            NOERROR) {
            return -1;
        }
        CollectionGuard collection;
        if (NIFOpenCollection(db, view, 0, collection.out()) != NOERROR) {
            return -1;
        }
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        const STATUS s =
            NIFFindByName(collection.get(), key, FIND_CASE_INSENSITIVE, &position, &matches);
        return s == NOERROR ? static_cast<int>(matches) : 0;
    }

    // Returns the id the note got on update. It uses EXPECT rather than ASSERT because gtest's
    // ASSERT macros only compile in functions returning void.
    NOTEID MakeKeyed(DBHANDLE db, const char* form, const char* key) {
        NoteGuard note;
        EXPECT_EQ(NSFNoteCreate(db, note.out()), NOERROR);
        NSFItemSetText(note.get(), "Form", form, MAXWORD);
        NSFItemSetText(note.get(), "Key", key, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }
};

TEST_F(DbCacheTest, ReopenedDatabaseSeesOtherConnectionsNotesAndViews) {
    AddView(db_.get(), "Old", "Memo");
    {
        // reader closes at the end of this block, leaving its connection idle with the designs it
        // read. The later reopen must come from that connection and still see what db_ wrote
        // meanwhile.
        DatabaseGuard reader;
        ASSERT_EQ(NSFDbOpen("test.nsf", reader.out()), NOERROR);
        EXPECT_EQ(Find(reader.get(), "Old", "a"), 0);  // designs read and kept
        EXPECT_EQ(Find(reader.get(), "New", "b"), -1);
    }
    // Another connection (db_, open all along) adds a document, a view and
    // changes the old view's selection.
    const NOTEID id = MakeKeyed(db_.get(), "Memo", "a");
    MakeKeyed(db_.get(), "Task", "b");
    AddView(db_.get(), "New", "Task");

    // Taken right before the open, so one more afterwards shows that this open came from the pool.
    const std::size_t reused = Reused();
    DatabaseGuard again;
    ASSERT_EQ(NSFDbOpen("test.nsf", again.out()), NOERROR);
    EXPECT_EQ(Reused(), reused + 1);
    // The Old view, cached before the Memo note existed, now finds it, and the New view made after
    // the cache is found at all.
    EXPECT_EQ(Find(again.get(), "Old", "a"), 1);
    EXPECT_EQ(Find(again.get(), "New", "b"), 1);
    NoteGuard note;
    EXPECT_EQ(NSFNoteOpen(again.get(), id, 0, note.out()), NOERROR);
}

TEST_F(DbCacheTest, ReopenedDatabaseSeesAnotherProcessesWrites) {
    AddView(db_.get(), "Old", "Memo");
    ASSERT_EQ(Find(db_.get(), "Old", "x"), 0);
    db_.reset();  // idle, designs kept
    // After fork the child has a copy of this process's memory, its counters included. An
    // unchanged Reused() after its open is what the child's check relies on.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child never takes the parent's idle connection.
        const std::size_t before = Reused();
        DatabaseGuard db;
        const bool ok = NSFDbOpen("test.nsf", db.out()) == NOERROR && Reused() == before;
        if (ok) {
            AddView(db.get(), "FromChild", "Task");
            MakeKeyed(db.get(), "Task", "x");
            MakeKeyed(db.get(), "Memo", "x");
        }
        // _exit skips atexit handlers and stdio flushing, so state copied from the parent is not
        // flushed or torn down a second time. The exit code is the child's whole result.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed open, a reused connection or a crash in the child all show here as something other
    // than a clean exit with 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::size_t reused = Reused();
    // Reopened into db_ from the pool, it must see the child's new view and the Memo note keyed x
    // in the Old view cached before the fork.
    ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
    EXPECT_EQ(Reused(), reused + 1);
    EXPECT_EQ(Find(db_.get(), "FromChild", "x"), 1);
    EXPECT_EQ(Find(db_.get(), "Old", "x"), 1);
}

TEST_F(DbCacheTest, ReplacedOrDeletedFileIsNotServedFromThePool) {
    MakeKeyed(db_.get(), "Memo", "old");
    AddView(db_.get(), "Keys", "Memo");
    ASSERT_EQ(Find(db_.get(), "Keys", "old"), 1);
    db_.reset();  // idle now

    // Replaced by NSFDbCreate with force.
    ASSERT_EQ(NSFDbCreate("test.nsf", DBCLASS_NOTEFILE, true), NOERROR);
    {
        DatabaseGuard db;
        // The idle connection on the old file still holds a Keys view. -1 here shows this open did
        // not take it after the forced create.
        ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
        EXPECT_EQ(Find(db.get(), "Keys", "old"), -1);
        AddView(db.get(), "Keys", "Memo");
        MakeKeyed(db.get(), "Memo", "second");
    }

    // Replaced on disk: another database, closed and out of the pool, is
    // moved over it.
    ASSERT_EQ(NSFDbCreate("other.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    {
        DatabaseGuard other;
        ASSERT_EQ(NSFDbOpen("other.nsf", other.out()), NOERROR);
        AddView(other.get(), "Keys", "Memo");
        MakeKeyed(other.get(), "Memo", "third");
    }
    store::DropIdleDatabases(scratch_.path() / "other.nsf");
    std::filesystem::rename(scratch_.path() / "other.nsf", scratch_.path() / "test.nsf");
    {
        DatabaseGuard db;
        ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
        // The moved file holds only "third", so 0 for "second" shows the open read the new file,
        // not state pooled from the file it replaced.
        EXPECT_EQ(Find(db.get(), "Keys", "second"), 0);
        EXPECT_EQ(Find(db.get(), "Keys", "third"), 1);
    }

    // Deleted, its journal left behind, and made again.
    {
        DatabaseGuard db;
        ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
        MakeKeyed(db.get(), "Memo", "fourth");
    }
    // Pooled connections remain on the removed file, yet the next open must fail rather than be
    // served from them.
    std::filesystem::remove(scratch_.path() / "test.nsf");
    DBHANDLE gone = DBHANDLE::Null;
    EXPECT_EQ(NSFDbOpen("test.nsf", &gone), ERR_NOEXIST);
    ASSERT_EQ(NSFDbCreate("test.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard fresh;
    ASSERT_EQ(NSFDbOpen("test.nsf", fresh.out()), NOERROR);
    // -1 because the recreated file has no Keys view. Once one is added, 0 for "third" shows no
    // earlier content came back.
    EXPECT_EQ(Find(fresh.get(), "Keys", "fourth"), -1);
    AddView(fresh.get(), "Keys", "Memo");
    EXPECT_EQ(Find(fresh.get(), "Keys", "third"), 0);
}

TEST_F(DbCacheTest, BatchLeftOpenAtCloseIsRolledBackNotPooled) {
    NOTEID id = 0;
    {
        DatabaseGuard db;
        ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
        // The batch is never ended. Closing the guard at the block's end must roll back the note
        // written inside it.
        ASSERT_EQ(store::BeginBatch(db.get()), NOERROR);
        id = MakeKeyed(db.get(), "Memo", "never");
    }
    DatabaseGuard db;
    ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
    NoteGuard note;
    // The id was handed out inside the rolled-back batch, so opening it now fails.
    EXPECT_EQ(NSFNoteOpen(db.get(), id, 0, note.out()), ERR_NOTE_NOT_FOUND);
    // Not stuck in the old transaction: a write of this handle commits.
    const NOTEID kept = MakeKeyed(db.get(), "Memo", "kept");
    NoteGuard seen;
    // Read through db_, a different connection, so the note must be committed and not just visible
    // inside this handle's own transaction.
    EXPECT_EQ(NSFNoteOpen(db_.get(), kept, 0, seen.out()), NOERROR);
}

TEST_F(DbCacheTest, ThreadsOpeningAtOnceEachHaveTheirOwnConnection) {
    AddView(db_.get(), "Keys", "Memo");
    const std::size_t idle_before = store::DatabasePoolCounters().idle;
    // 6 threads × 60 rounds = 360 rounds, each holding two handles at once, so up to 12 handles on
    // test.nsf are open together.
    constexpr int kOpeners = 6;
    constexpr int kRounds = 60;
    // Shared by all threads, hence atomic. Each failed open, shared connection or missed read adds
    // one.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kOpeners; ++t) {
        // t is captured by value because the loop variable changes while threads still run.
        // Everything else, failures included, is captured by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Both guards close at the end of each round, so every round opens two handles
                // anew.
                DatabaseGuard a, b;
                if (NSFDbOpen("test.nsf", a.out()) != NOERROR ||
                    NSFDbOpen("test.nsf", b.out()) != NOERROR) {
                    ++failures;
                    continue;
                }
                // Two handles open at once never share a connection.
                if (store::FindDatabase(a.get())->conn.raw() ==
                    store::FindDatabase(b.get())->conn.raw()) {
                    ++failures;
                }
                // Keys like "3-17" are unique per thread and round, so b finding exactly 1 match
                // can only be a's own write.
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                MakeKeyed(a.get(), "Memo", key.c_str());
                // The other handle sees the commit at once.
                if (Find(b.get(), "Keys", key.c_str()) != 1) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Thread 0's first write, read through the long-open db_.
    EXPECT_EQ(Find(db_.get(), "Keys", "0-0"), 1);
    // However many handles were closed, the idle count for this file grows by at most
    // kMaxIdlePerFile.
    EXPECT_LE(store::DatabasePoolCounters().idle, idle_before + store::kMaxIdlePerFile);
}

}  // namespace
