// A scratch data directory with one fresh database open, for the store's
// tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace zodo::test {

// Each test gets its own scratch directory, in which SetUp creates and opens test.nsf; subclasses
// use the open handle through db_.
class StoreTest : public ::testing::Test {
  protected:
    // The directory is named after the running test and is built here, before SetUp runs.
    StoreTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        // A fatal failure here ends SetUp, and gtest then skips the test body.
        ASSERT_EQ(notes::NSFDbCreate("test.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("test.nsf", db_.out()), notes::NOERROR);
    }

    // A stored document with a Form and the given text items.
    notes::NOTEID MakeDocument(
        const std::string& form,
        std::initializer_list<std::pair<const char*, const char*>> items = {}) {
        notes::NoteGuard note;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void;
        // after a failed create the function still carries on.
        EXPECT_EQ(notes::NSFNoteCreate(db_.get(), note.out()), notes::NOERROR);
        notes::NSFItemSetText(note.get(), "Form", form.c_str(), notes::MAXWORD);
        for (const auto& [name, value] : items) {
            notes::NSFItemSetText(note.get(), name, value, notes::MAXWORD);
        }
        EXPECT_EQ(notes::NSFNoteUpdate(note.get(), 0), notes::NOERROR);
        // The info is read after NSFNoteUpdate, so the returned id is that of the stored note.
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }

    // Declared before db_, so it is built first and destroyed last: the database handle closes
    // while the directory still exists.
    ScratchDir scratch_;
    notes::DatabaseGuard db_;
};

}  // namespace zodo::test
