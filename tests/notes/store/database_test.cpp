/*
 * These tests exercise the database layer through the StoreTest fixture, which provides an open
 * test.nsf in db_, a scratch data directory, and MakeDocument. They cover opening and creating
 * files: missing files, files that are not databases, truncated databases, and paths that leave
 * the data directory. They also check how paths are normalised and reported back, how the
 * information string round-trips through a reopened handle, and how a closed handle is refused.
 * Later tests list document IDs and follow the database modification time across saves and
 * deletions by two connections.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "platform/time.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

TEST_F(StoreTest, MissingDatabaseIsNoExist) {
    DBHANDLE db = DBHANDLE::Null;
    // A missing file returns ERR_NOEXIST and leaves the output handle Null, in the root and in a
    // subfolder alike.
    EXPECT_EQ(NSFDbOpen("absent.nsf", &db), ERR_NOEXIST);
    EXPECT_EQ(db, DBHANDLE::Null);
    EXPECT_EQ(NSFDbOpen("mail/absent.nsf", &db), ERR_NOEXIST);
}

TEST_F(StoreTest, PathsLeavingTheDataDirectoryAreRefused) {
    const char* paths[] = {
        "/etc/passwd", "../outside.nsf",    "mail/../../outside.nsf", "C:\\notes\\data\\x.nsf",
        "..\\x.nsf",   "a/b/../../../x.nsf"};
    for (const char* path : paths) {
        DBHANDLE db = DBHANDLE::Null;
        // Absolute, drive-letter, backslash and climbing paths are refused by both open and create
        // before any file is touched.
        EXPECT_EQ(NSFDbOpen(path, &db), ERR_PATH_OUTSIDE_DATA) << path;
        EXPECT_EQ(NSFDbCreate(path, DBCLASS_NOTEFILE, false), ERR_PATH_OUTSIDE_DATA) << path;
    }
    DBHANDLE db = DBHANDLE::Null;
    EXPECT_EQ(NSFDbOpen("", &db), ERR_BAD_PARAM);
    EXPECT_EQ(NSFDbOpen(nullptr, &db), ERR_BAD_PARAM);
    // A path that climbs and comes back inside is fine.
    EXPECT_EQ(NSFDbCreate("mail/../inside.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard inside;
    ASSERT_EQ(NSFDbOpen("inside.nsf", inside.out()), NOERROR);
    char path[64];
    ASSERT_EQ(NSFDbPathGet(inside.get(), path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "inside.nsf");
}

TEST_F(StoreTest, CreateInSubfolderAndRefuseExisting) {
    EXPECT_EQ(NSFDbCreate("mail/ann.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    EXPECT_EQ(NSFDbCreate("mail/ann.nsf", DBCLASS_NOTEFILE, false), ERR_DB_EXISTS);
    DatabaseGuard db;
    // A backslash is accepted on open, but the stored path uses forward slashes.
    ASSERT_EQ(NSFDbOpen("mail\\ann.nsf", db.out()), NOERROR);
    char path[64];
    ASSERT_EQ(NSFDbPathGet(db.get(), path, sizeof path), NOERROR);
    EXPECT_STREQ(path, "mail/ann.nsf");
    // A short buffer cuts and terminates.
    ASSERT_EQ(NSFDbPathGet(db.get(), path, 5), NOERROR);
    EXPECT_STREQ(path, "mail");
}

TEST_F(StoreTest, FilesThatAreNotDatabasesGiveAClearError) {
    const auto dir = scratch_.path();
    std::ofstream(dir / "text.nsf") << "this is not a database at all, just some text\n";
    std::ofstream(dir / "empty.nsf");
    std::filesystem::create_directories(dir / "folder.nsf");
    // A real SQLite file of someone else's making.
    {
        sqlite3* other = nullptr;
        // This is a valid SQLite file without the store's own tables, so it must be refused just
        // like the text file, the empty file and the folder.
        sqlite3_open((dir / "other.nsf").c_str(), &other);
        sqlite3_exec(other, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr,
                     nullptr);
        sqlite3_close(other);
    }
    for (const char* path : {"text.nsf", "empty.nsf", "folder.nsf", "other.nsf"}) {
        DBHANDLE db = DBHANDLE::Null;
        EXPECT_EQ(NSFDbOpen(path, &db), ERR_NOT_A_DATABASE) << path;
        EXPECT_EQ(db, DBHANDLE::Null);
    }
}

TEST_F(StoreTest, TruncatedDatabaseFailsCleanly) {
    for (int i = 0; i < 200; ++i) {
        // Two hundred documents make the file span many pages, so each cut removes real data.
        MakeDocument("Memo", {{"Subject", "a subject long enough to fill some pages of the file"}});
    }
    // The handle is closed before the checkpoint, so this connection holds no open state on the
    // file.
    db_.reset();
    const auto file = scratch_.path() / "test.nsf";
    // Fold the WAL into the file first, then cut it.
    {
        sqlite3* raw = nullptr;
        sqlite3_open(file.c_str(), &raw);
        // TRUNCATE writes the WAL contents into the main file and empties the WAL. Without it,
        // data could still be read from the WAL after the main file is cut.
        sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    const auto size = std::filesystem::file_size(file);
    // Cuts are at half the size, at 100 bytes (the length of the SQLite file header), and at 5000
    // bytes.
    for (auto cut : {size / 2, std::uintmax_t{100}, std::uintmax_t{5000}}) {
        std::filesystem::copy_file(file, scratch_.path() / "cut.nsf",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(scratch_.path() / "cut.nsf", cut);
        DatabaseGuard db;
        const STATUS status = NSFDbOpen("cut.nsf", db.out());
        if (status != NOERROR) {
            EXPECT_TRUE(status == ERR_NOT_A_DATABASE || status == ERR_DB_IO) << status;
            continue;
        }
        // Opened (the header survived): reading must fail with a status,
        // never crash.
        for (NOTEID id = 1; id < 210; ++id) {
            NoteGuard note;
            const STATUS s = NSFNoteOpen(db.get(), id, 0, note.out());
            // Each ID from 1 to 209 must return one of these statuses, whether its page survived
            // the cut or not.
            EXPECT_TRUE(s == NOERROR || s == ERR_NOT_A_DATABASE || s == ERR_DB_IO ||
                        s == ERR_NOTE_NOT_FOUND)
                << s;
        }
    }
}

TEST_F(StoreTest, InformationTitleAndTemplate) {
    char info[NSF_INFO_SIZE] = {};
    ASSERT_EQ(NSFDbInfoGet(db_.get(), info), NOERROR);
    // A new database has an empty information string.
    EXPECT_STREQ(info, "");
    NSFDbInfoModify(info, INFOPARSE_TITLE, "Ann's mail");
    NSFDbInfoModify(info, INFOPARSE_DESIGN_CLASS, "StdR85Mail");
    ASSERT_EQ(NSFDbInfoSet(db_.get(), info), NOERROR);

    DatabaseGuard again;
    // NSFDbReopen gives a second handle, so the values must come back from the stored copy and not
    // from this buffer.
    ASSERT_EQ(NSFDbReopen(db_.get(), again.out()), NOERROR);
    char read[NSF_INFO_SIZE] = {};
    ASSERT_EQ(NSFDbInfoGet(again.get(), read), NOERROR);
    char field[NSF_INFO_SIZE];
    NSFDbInfoParse(read, INFOPARSE_TITLE, field, sizeof field);
    EXPECT_STREQ(field, "Ann's mail");
    NSFDbInfoParse(read, INFOPARSE_DESIGN_CLASS, field, sizeof field);
    EXPECT_STREQ(field, "StdR85Mail");
    NSFDbInfoParse(read, INFOPARSE_CLASS, field, sizeof field);
    // The class field was never set, so it parses as empty.
    EXPECT_STREQ(field, "");
    NSFDbInfoParse(read, INFOPARSE_TITLE, field, 4);
    // A 4-byte buffer keeps the first three characters of the title plus the terminator.
    EXPECT_STREQ(field, "Ann");
}

TEST_F(StoreTest, ClosedHandlesAreRefused) {
    // release takes the handle out of the guard, so the guard does not close it a second time.
    DBHANDLE db = db_.release();
    EXPECT_EQ(NSFDbClose(db), NOERROR);
    // Once closed, the handle is refused by every call, including another close.
    EXPECT_EQ(NSFDbClose(db), ERR_INVALID_HANDLE);
    NOTEHANDLE note;
    EXPECT_EQ(NSFNoteCreate(db, &note), ERR_INVALID_HANDLE);
    char path[16];
    EXPECT_EQ(NSFDbPathGet(db, path, sizeof path), ERR_INVALID_HANDLE);
}

TEST_F(StoreTest, CreateWithForceReplaces) {
    MakeDocument("Memo");
    db_.reset();
    // Passing true replaces the existing file, so the new database is empty and note ID 1 is not
    // found.
    ASSERT_EQ(NSFDbCreate("test.nsf", DBCLASS_NOTEFILE, true), NOERROR);
    ASSERT_EQ(NSFDbOpen("test.nsf", db_.out()), NOERROR);
    NoteGuard note;
    EXPECT_EQ(NSFNoteOpen(db_.get(), 1, 0, note.out()), ERR_NOTE_NOT_FOUND);
}

}  // namespace

namespace zodo::test {
namespace {

std::vector<notes::NOTEID> DocumentIds(notes::DBHANDLE db) {
    notes::DWORD count = 0;
    notes::MemoryGuard table;
    // The returned block holds a 4-byte count followed by that many 4-byte IDs. With two
    // documents, that is 12 bytes.
    EXPECT_EQ(notes::NSFDbGetDocumentIds(db, &count, table.out()), notes::NOERROR);
    notes::LockedObject block(table.get());
    notes::DWORD stored = 0;
    // memcpy reads the values without assuming the block is aligned for DWORD.
    std::memcpy(&stored, block.bytes(), 4);
    EXPECT_EQ(stored, count);
    std::vector<notes::NOTEID> ids(count);
    // The copy is skipped for an empty table because ids.data() may be null when ids is empty.
    if (count != 0) {
        std::memcpy(ids.data(), block.bytes() + 4, 4 * count);
    }
    return ids;
}

// The documents only, oldest first: design notes, profile documents and
// deleted documents are not listed.
TEST_F(StoreTest, DocumentIdsListTheDocumentsOldestFirst) {
    EXPECT_TRUE(DocumentIds(db_.get()).empty());
    const notes::NOTEID first = MakeDocument("Log");
    {
        notes::NoteGuard view;
        ASSERT_EQ(notes::NSFNoteCreate(db_.get(), view.out()), notes::NOERROR);
        notes::NSFNoteSetClass(view.get(), notes::NOTE_CLASS_VIEW);
        notes::NSFItemSetText(view.get(), "$TITLE", "All", notes::MAXWORD);
        ASSERT_EQ(notes::NSFNoteUpdate(view.get(), 0), notes::NOERROR);
    }
    ASSERT_EQ(notes::NSFProfileSetField(db_.get(), "AdminProfile", 0, nullptr, 0, "ErrorRecipients",
                                        0, notes::TYPE_TEXT, "admin", 5),
              notes::NOERROR);
    const notes::NOTEID gone = MakeDocument("Log");
    const notes::NOTEID last = MakeDocument("Memo");
    ASSERT_EQ(notes::NSFNoteDelete(db_.get(), gone, 0), notes::NOERROR);
    // The view, the profile document and the deleted document are all excluded, and the remaining
    // two appear in save order.
    EXPECT_EQ(DocumentIds(db_.get()), (std::vector<notes::NOTEID>{first, last}));

    notes::MemoryGuard table;
    // A Null database handle fails with ERR_INVALID_HANDLE.
    EXPECT_EQ(notes::NSFDbGetDocumentIds(notes::DBHANDLE::Null, nullptr, table.out()),
              notes::ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace zodo::test
namespace {

// The database's modification time moves with every save and every
// deletion, by this handle or any other, and stays put otherwise.
TEST_F(StoreTest, ModifiedTimeFollowsSavesAndDeletions) {
    ASSERT_EQ(NSFDbCreate("watched.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard db;
    ASSERT_EQ(NSFDbOpen("watched.nsf", db.out()), NOERROR);
    TIMEDATE empty;
    ASSERT_EQ(NSFDbModifiedTime(db.get(), &empty, nullptr), NOERROR);
    // A database with no saves reports a modification time of zero in both innards.
    EXPECT_EQ(empty.Innards[0], 0u);
    EXPECT_EQ(empty.Innards[1], 0u);
    // A null output pointer is refused.
    EXPECT_EQ(NSFDbModifiedTime(db.get(), nullptr, nullptr), ERR_BAD_PARAM);

    const auto modified = [&db] {
        TIMEDATE t;
        EXPECT_EQ(NSFDbModifiedTime(db.get(), &t, nullptr), NOERROR);
        return t;
    };
    // The pause gives the clock time to move, so an unchanged time afterwards means that nothing
    // was recorded, not that the clock stood still.
    const auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    NOTEID id = 0;
    {
        DatabaseGuard other;  // another connection saves
        ASSERT_EQ(NSFDbOpen("watched.nsf", other.out()), NOERROR);
        NoteGuard note;
        ASSERT_EQ(NSFNoteCreate(other.get(), note.out()), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        id = info.NoteID;
    }
    // The save came from another connection, yet this handle sees a later time.
    const TIMEDATE saved = modified();
    EXPECT_GT(TimeDateCompare(&saved, &empty), 0);
    later();
    const TIMEDATE unchanged = modified();
    EXPECT_EQ(TimeDateCompare(&unchanged, &saved), 0);
    ASSERT_EQ(NSFNoteDelete(db.get(), id, 0), NOERROR);
    const TIMEDATE deleted = modified();
    // A deletion through this handle moves the time past the save.
    EXPECT_GT(TimeDateCompare(&deleted, &saved), 0);
}

}  // namespace
