// Read snapshots: one state of a database for a thread's reads, ended by
// the writes of any thread that reads through it afterwards and at the end
// of the outermost scope; a handle closed inside a snapshot goes back to
// the database cache.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "notes/store/db_pool.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

class ReadSnapshotTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        id_ = MakeDocument("Memo", {{"Value", "old"}});
    }
    void TearDown() override { store::DropIdleDatabases(); }

    static std::string Read(DBHANDLE db, NOTEID id) {
        NoteGuard note;
        if (NSFNoteOpen(db, id, 0, note.out()) != NOERROR) {
            return "(cannot open)";
        }
        char value[64] = {};
        NSFItemGetText(note.get(), "Value", value, sizeof value);
        return value;
    }

    static STATUS Write(DBHANDLE db, NOTEID id, const char* value) {
        NoteGuard note;
        STATUS status = NSFNoteOpen(db, id, 0, note.out());
        if (status == NOERROR) {
            NSFItemSetText(note.get(), "Value", value, MAXWORD);
            status = NSFNoteUpdate(note.get(), 0);
        }
        return status;
    }

    // A write by another thread through a handle of its own.
    static STATUS WriteElsewhere(NOTEID id, const char* value) {
        STATUS status = NOERROR;
        std::thread other([&] {
            DatabaseGuard db;
            status = NSFDbOpen("test.nsf", db.out());
            if (status == NOERROR) {
                status = Write(db.get(), id, value);
            }
        });
        other.join();
        return status;
    }

    NOTEID id_ = 0;
};

TEST_F(ReadSnapshotTest, OthersWritesAreSeenAfterTheScopeOwnWritesAtOnce) {
    {
        ReadSnapshot snapshot;
        EXPECT_EQ(Read(db_.get(), id_), "old");
        ASSERT_EQ(WriteElsewhere(id_, "theirs"), NOERROR);
        EXPECT_EQ(Read(db_.get(), id_), "old") << "one state for the whole scope";
        { ReadSnapshot inner; }
        EXPECT_EQ(Read(db_.get(), id_), "old") << "an inner scope's end ends nothing";
    }
    EXPECT_EQ(Read(db_.get(), id_), "theirs");

    ReadSnapshot snapshot;
    EXPECT_EQ(Read(db_.get(), id_), "theirs");
    // Written through the same handle while its read is open, then through
    // a second handle of this thread: each is read back at once.
    ASSERT_EQ(Write(db_.get(), id_, "mine"), NOERROR);
    EXPECT_EQ(Read(db_.get(), id_), "mine");
    DatabaseGuard second;
    ASSERT_EQ(NSFDbOpen("test.nsf", second.out()), NOERROR);
    EXPECT_EQ(Read(second.get(), id_), "mine");
    ASSERT_EQ(Write(second.get(), id_, "mine again"), NOERROR);
    EXPECT_EQ(Read(db_.get(), id_), "mine again");
}

// A handle the threads share: another thread reads within the snapshot
// until it writes (through that handle or its own); then it, and the
// snapshot's own thread, read what it wrote.
TEST_F(ReadSnapshotTest, AThreadOnASharedHandleReadsItsOwnWrites) {
    ReadSnapshot snapshot;
    EXPECT_EQ(Read(db_.get(), id_), "old");
    struct Case {
        const char* value;
        bool through_shared;
    };
    for (const Case& c : {Case{"via its own handle", false}, Case{"via the shared one", true}}) {
        STATUS status = NOERROR;
        std::string seen;
        std::thread other([&] {
            if (c.through_shared) {
                status = Write(db_.get(), id_, c.value);
            } else {
                DatabaseGuard own;
                status = NSFDbOpen("test.nsf", own.out());
                if (status == NOERROR) {
                    status = Write(own.get(), id_, c.value);
                }
            }
            seen = Read(db_.get(), id_);
        });
        other.join();
        EXPECT_EQ(status, NOERROR) << c.value;
        EXPECT_EQ(seen, c.value);
        EXPECT_EQ(Read(db_.get(), id_), c.value);
    }
}

TEST_F(ReadSnapshotTest, AHandleClosedInsideGoesBackToTheCache) {
    const std::size_t reused = store::DatabasePoolCounters().reused;
    ReadSnapshot snapshot;
    for (int i = 0; i < 3; ++i) {
        DatabaseGuard db;
        ASSERT_EQ(NSFDbOpen("test.nsf", db.out()), NOERROR);
        EXPECT_EQ(Read(db.get(), id_), "old");
    }
    EXPECT_EQ(store::DatabasePoolCounters().reused, reused + 2);
    // The connection left with its read ended: a writer is not held back.
    EXPECT_EQ(WriteElsewhere(id_, "after"), NOERROR);
}

}  // namespace
