// Key columns shown as separate entries for each value ("multi").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/store/views/view_design.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;

// Only Person documents are selected; the one column sorts ascending on FullName, and "multi"
// makes each value of the list a key of its own.
constexpr const char* kByName =
    R"({"selection":{"forms":["Person"]},"columns":[{"item":"FullName","sort":"ascending","multi":true}]})";

// Creates multi.nsf and stores the ByName view note in SetUp, so each test starts with the view in
// place and no documents.
class MultiValueViewTest : public ::testing::Test {
  protected:
    MultiValueViewTest()
        : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("multi.nsf", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("multi.nsf", db_.out()), NOERROR);
        NoteGuard view;
        ASSERT_EQ(NSFNoteCreate(db_.get(), view.out()), NOERROR);
        NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
        NSFItemSetText(view.get(), "$TITLE", "ByName", MAXWORD);
        // The design goes in as JSON text; the $TITLE set above is the name that Count looks up.
        NSFItemSetText(view.get(), "$ViewDesign", kByName, MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
    }

    // With id 0 this creates a new Person; otherwise it reopens that note and replaces its
    // FullName list, so the same note can be saved again with other names.
    NOTEID SavePerson(const std::vector<std::string>& names, NOTEID id = 0) {
        NoteGuard note;
        if (id == 0) {
            EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        } else {
            EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
        }
        NSFItemSetText(note.get(), "Form", "Person", MAXWORD);
        // Removing FullName first leaves the append below as the only FullName item on the note.
        NSFItemDelete(note.get(), "FullName", 0);
        const RawValue value = MakeTextListValue(names);
        // The first two bytes of the built value are left out and the length is cut to match; the
        // type is passed as TYPE_TEXT_LIST.
        EXPECT_EQ(NSFItemAppend(note.get(), ITEM_SUMMARY, "FullName", 0, TYPE_TEXT_LIST,
                                value.data() + 2, value.size() - 2),
                  NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }

    // Matches of `key` (case-insensitive), 0 when none.
    DWORD Count(const char* key) {
        // The view is looked up and a fresh collection opened on every call, so no collection is
        // held open between saves.
        NOTEID view_id = 0;
        EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), "ByName", NOTE_CLASS_VIEW,
                                       DFLAGPAT_VIEWS_AND_FOLDERS, &view_id),
                  NOERROR);
        CollectionGuard collection;
        EXPECT_EQ(NIFOpenCollection(db_.get(), view_id, 0, collection.out()), NOERROR);
        COLLECTIONPOSITION position;
        DWORD matches = 0;
        const STATUS status =
            NIFFindByName(collection.get(), key, FIND_CASE_INSENSITIVE, &position, &matches);
        // Any failing status, ERR_NOT_FOUND included, comes back as 0, so an error also reads as
        // no match.
        return status == NOERROR ? matches : 0;
    }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
};

// Each of the three names in Ann's list finds her one document; a partial name such as Bob finds
// nothing.
TEST_F(MultiValueViewTest, EveryEntryOfTheListIsAKey) {
    SavePerson({"CN=Ann Lee/O=Acme", "Ann Lee/Acme", "Annie"});
    SavePerson({"CN=Bob Fox/O=Acme"});
    // The lookup ignores case, so this lower-case key still matches "CN=Ann Lee/O=Acme".
    EXPECT_EQ(Count("cn=ann lee/o=acme"), 1u);
    EXPECT_EQ(Count("Ann Lee/Acme"), 1u);
    EXPECT_EQ(Count("ANNIE"), 1u);
    EXPECT_EQ(Count("CN=Bob Fox/O=Acme"), 1u);
    EXPECT_EQ(Count("Bob"), 0u);
}

// Saving again replaces the old keys, and deleting the note removes all of its keys.
TEST_F(MultiValueViewTest, ChangedAndRepeatedEntriesLeaveNoStaleKeys) {
    const NOTEID ann = SavePerson({"Ann", "Annie", "ANNIE"});
    EXPECT_EQ(Count("annie"), 1u);  // entries equal after folding give one entry
    // Saved again under the same id: Annie is gone, Anna is new and Ann stays.
    SavePerson({"Ann", "Anna"}, ann);
    EXPECT_EQ(Count("Annie"), 0u);
    EXPECT_EQ(Count("Anna"), 1u);
    ASSERT_EQ(NSFNoteDelete(db_.get(), ann, 0), NOERROR);
    // After the delete, even Ann, which was in both lists, has no entry.
    EXPECT_EQ(Count("Ann"), 0u);
    EXPECT_EQ(Count("Anna"), 0u);
}

// The multi flag must survive a serialize and parse round trip, and a string value is rejected
// with an error that names the column index.
TEST_F(MultiValueViewTest, DesignRoundTripsTheFlagAndRejectsNonBooleans) {
    store::ViewDesign design;
    std::string error;
    ASSERT_TRUE(store::ParseViewDesign(kByName, &design, &error)) << error;
    ASSERT_EQ(design.columns.size(), 1u);
    EXPECT_TRUE(design.columns[0].multi);
    store::ViewDesign again;
    ASSERT_TRUE(store::ParseViewDesign(store::SerializeViewDesign(design), &again, &error));
    EXPECT_TRUE(again.columns[0].multi);
    EXPECT_FALSE(store::ParseViewDesign(
        R"({"selection":{"all":true},"columns":[{"item":"A","sort":"ascending","multi":"yes"}]})",
        &design, &error));
    EXPECT_EQ(error, "columns[0].multi: must be true or false");
}

}  // namespace
