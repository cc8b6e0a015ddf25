/*
 * Tests the view index: a view is a design note whose $ViewDesign JSON picks documents by form, by
 * formula or all of them and names its columns, and a collection opened on it is searched with
 * NIFFindByName and read with NIFReadEntries. The fixture creates views.nsf in a scratch directory
 * named for the running test. MakeView and MakeDocument store notes and return their ids, Open
 * turns a view name into an open collection, and ReadAll pages through a collection to list note
 * ids in view order. The tests cover lookup by alias, key matching and case, sort order, skipping
 * and paging, large reads that need several calls, index upkeep after note and design changes, a
 * write from another process, and formula evaluation through a replaceable evaluator.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "notes/store/views/formula_seam.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "platform/status.h"
#include "platform/time.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace notes;

class ViewTest : public ::testing::Test {
  protected:
    ViewTest() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("views.nsf", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("views.nsf", db_.out()), NOERROR);
    }

    // The class marks the note as a view; $TITLE holds its name, or names separated by |, and
    // $ViewDesign holds the JSON design.
    NOTEID MakeView(const char* title, const char* design) {
        NoteGuard view;
        EXPECT_EQ(NSFNoteCreate(db_.get(), view.out()), NOERROR);
        NSFNoteSetClass(view.get(), NOTE_CLASS_VIEW);
        NSFItemSetText(view.get(), "$TITLE", title, MAXWORD);
        NSFItemSetText(view.get(), "$ViewDesign", design, MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(view.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(view.get(), &info);
        return info.NoteID;
    }

    // Every document gets Form, Key and Number items, with Number defaulting to 0, so number
    // columns always have a value.
    NOTEID MakeDocument(const char* form, const char* key, double number = 0) {
        NoteGuard note;
        EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        NSFItemSetText(note.get(), "Form", form, MAXWORD);
        NSFItemSetText(note.get(), "Key", key, MAXWORD);
        NSFItemSetNumber(note.get(), "Number", &number);
        EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }

    // The guard is returned by value, so the collection stays open for the caller; if the lookup
    // fails, id stays 0 and the open is still attempted.
    CollectionGuard Open(const char* name) {
        NOTEID id = 0;
        EXPECT_EQ(
            NIFFindDesignNoteExt(db_.get(), name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id),
            NOERROR);
        CollectionGuard collection;
        EXPECT_EQ(NIFOpenCollection(db_.get(), id, 0, collection.out()), NOERROR);
        return collection;
    }

    // Every note id of the collection, read from the start in reads of at
    // most `per_read` entries.
    std::vector<NOTEID> ReadAll(HCOLLECTION collection, DWORD per_read = 0xFFFFFFFF) {
        std::vector<NOTEID> ids;
        // A default position is the start: the skip test shows that skipping 3 from it lands on
        // the third entry.
        COLLECTIONPOSITION position;
        for (;;) {
            MemoryGuard buffer;
            DWORD returned = 0;
            WORD signal = 0;
            // Each call first moves on one entry from position and then returns up to per_read
            // entries. From the start that step reaches the first entry, and later it steps past
            // the last entry read. With per_read 1 over four entries, the loop reads one entry
            // four times, then gets 0.
            EXPECT_EQ(NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT,
                                     per_read, READ_MASK_NOTEID, buffer.out(), nullptr, nullptr,
                                     &returned, &signal),
                      NOERROR);
            // The loop ends only when a read returns nothing; signal is not consulted.
            if (returned == 0) {
                break;
            }
            LockedObject bytes(buffer.get());
            for (DWORD i = 0; i < returned; ++i) {
                NOTEID id;
                // With READ_MASK_NOTEID alone, each entry is a 4-byte note id, packed one after
                // another, so entry i starts at byte 4*i; memcpy avoids an unaligned load.
                std::memcpy(&id, bytes.bytes() + 4 * i, 4);
                ids.push_back(id);
            }
        }
        return ids;
    }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
};

// Selects Metadata documents; column 0 sorts on Key and is what NIFFindByName matches, and column
// 1 shows Number without sorting.
constexpr const char* kByKey =
    R"({"selection":{"forms":["Metadata"]},"columns":[{"item":"Key","sort":"ascending"},{"item":"Number"}]})";

// Both an unknown view name and an unknown collection id give ERR_NOT_FOUND.
TEST_F(ViewTest, MissingViewIsNotFound) {
    NOTEID id = 0;
    EXPECT_EQ(
        NIFFindDesignNoteExt(db_.get(), "Nope", NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id),
        ERR_NOT_FOUND);
    // ERR applied to ERR_NOT_FOUND must give this fixed number.
    EXPECT_EQ(ERR(ERR_NOT_FOUND), 1028);
    CollectionGuard collection;
    EXPECT_EQ(NIFOpenCollection(db_.get(), 12345, 0, collection.out()), ERR_NOT_FOUND);
}

TEST_F(ViewTest, ViewsAreFoundByAnyAliasIgnoringCase) {
    // The title gives two names; each of them, in any case, finds the same view id.
    const NOTEID view = MakeView("Server Configurations|ServerConfig", kByKey);
    for (const char* name : {"ServerConfig", "serverconfig", "Server Configurations"}) {
        NOTEID id = 0;
        EXPECT_EQ(
            NIFFindDesignNoteExt(db_.get(), name, NOTE_CLASS_VIEW, DFLAGPAT_VIEWS_AND_FOLDERS, &id),
            NOERROR)
            << name;
        EXPECT_EQ(id, view);
    }
    NOTEID id = 0;
    // The same name looked up under another note class finds nothing.
    EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), "ServerConfig", NOTE_CLASS_FORM, "", &id),
              ERR_NOT_FOUND);
}

TEST_F(ViewTest, FindByKeyCountsMatchesAndHonoursCase) {
    MakeView("Metadata", kByKey);
    const NOTEID a1 = MakeDocument("Metadata", "TextOnly", 1);
    MakeDocument("Metadata", "OtherDomains", 2);
    const NOTEID a2 = MakeDocument("Metadata", "textonly", 3);
    MakeDocument("Other", "TextOnly", 4);  // not selected
    CollectionGuard collection = Open("Metadata");

    COLLECTIONPOSITION position;
    DWORD matches = 0;
    ASSERT_EQ(
        NIFFindByName(collection.get(), "TEXTONLY", FIND_CASE_INSENSITIVE, &position, &matches),
        NOERROR);
    // Ignoring case, TextOnly and textonly both match, giving 2; the Other-form document is not in
    // the view.
    EXPECT_EQ(matches, 2u);
    // Without FIND_CASE_INSENSITIVE only the exact spelling matches: 1 for TextOnly, none for
    // TEXTONLY.
    ASSERT_EQ(NIFFindByName(collection.get(), "TextOnly", 0, &position, &matches), NOERROR);
    EXPECT_EQ(matches, 1u);
    EXPECT_EQ(NIFFindByName(collection.get(), "TEXTONLY", 0, &position, &matches), ERR_NOT_FOUND);
    EXPECT_EQ(
        NIFFindByName(collection.get(), "Missing", FIND_CASE_INSENSITIVE, &position, &matches),
        ERR_NOT_FOUND);

    // Read the matches from the found position: the entry itself first.
    ASSERT_EQ(
        NIFFindByName(collection.get(), "textONLY", FIND_CASE_INSENSITIVE, &position, &matches),
        NOERROR);
    MemoryGuard buffer;
    DWORD returned = 0;
    // NAVIGATE_CURRENT with a skip of 0 starts at the found entry itself, and asking for `matches`
    // entries returns just the run of matches, a1 and then a2.
    ASSERT_EQ(NIFReadEntries(collection.get(), &position, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT,
                             matches, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, buffer.out(),
                             nullptr, nullptr, &returned, nullptr),
              NOERROR);
    ASSERT_EQ(returned, 2u);
    // Entries: NOTEID, then the summary table (Key, Number).
    LockedObject bytes(buffer.get());
    // With both masks, each entry is its 4-byte note id followed by a summary table of the column
    // values.
    const BYTE* p = bytes.bytes();
    NOTEID id;
    std::memcpy(&id, p, 4);
    EXPECT_EQ(id, a1);
    const BYTE* value;
    WORD length;
    // Column index 1 is Number; a1 was made with Number 1.
    ASSERT_TRUE(NIFSummaryValue(p + 4, 0xFFFF, 1, &value, &length));
    double number = 0;
    ASSERT_TRUE(ReadNumberValue(value, length, &number));
    EXPECT_EQ(number, 1);
    WORD table_length;
    // The table's first two bytes give its length, so the next entry's note id starts table_length
    // bytes after the table's start.
    std::memcpy(&table_length, p + 4, 2);
    std::memcpy(&id, p + 4 + table_length, 4);
    EXPECT_EQ(id, a2);
    // There are only two columns, so index 2 is not present and the call returns false.
    EXPECT_FALSE(NIFSummaryValue(p + 4, 0xFFFF, 2, &value, &length));
}

TEST_F(ViewTest, OrderAscendingDescendingAndTypedKeys) {
    MakeView("Up", R"({"selection":{"all":true},"columns":[{"item":"Key","sort":"ascending"}]})");
    MakeView("Down",
             R"({"selection":{"all":true},"columns":[{"item":"Key","sort":"descending"}]})");
    MakeView("ByNumber",
             R"({"selection":{"all":true},"columns":[{"item":"Number","sort":"ascending"}]})");
    MakeView("Unsorted", R"({"selection":{"all":true},"columns":[{"item":"Key"}]})");
    // Keys b, A, ab and the empty key are paired with numbers -1.5, 10, 2 and -100, so each view's
    // expected order can be checked by hand.
    const NOTEID b = MakeDocument("X", "b", -1.5);
    const NOTEID a = MakeDocument("X", "A", 10);
    const NOTEID ab = MakeDocument("X", "ab", 2);
    const NOTEID empty = MakeDocument("X", "", -100);
    // Ascending: the empty key comes first, then A, ab, b; Down is the exact reverse.
    EXPECT_EQ(ReadAll(Open("Up").get()), (std::vector<NOTEID>{empty, a, ab, b}));
    EXPECT_EQ(ReadAll(Open("Down").get()), (std::vector<NOTEID>{b, ab, a, empty}));
    // By number: -100, -1.5, 2, 10.
    EXPECT_EQ(ReadAll(Open("ByNumber").get()), (std::vector<NOTEID>{empty, b, ab, a}));
    // The unsorted view keeps creation order.
    EXPECT_EQ(ReadAll(Open("Unsorted").get()), (std::vector<NOTEID>{b, a, ab, empty}));
    // Reads of one entry at a time walk the same order.
    EXPECT_EQ(ReadAll(Open("Down").get(), 1), (std::vector<NOTEID>{b, ab, a, empty}));
    // Finding in a descending view.
    CollectionGuard down = Open("Down");
    COLLECTIONPOSITION position;
    DWORD matches = 0;
    EXPECT_EQ(NIFFindByName(down.get(), "AB", FIND_CASE_INSENSITIVE, &position, &matches), NOERROR);
    // In the descending view, the find still places position on ab's entry.
    EXPECT_EQ(position.note_id, ab);
}

TEST_F(ViewTest, SkipCountsAndReadingPastTheEnd) {
    MakeView("Up", R"({"selection":{"all":true},"columns":[{"item":"Key","sort":"ascending"}]})");
    std::vector<NOTEID> ids;
    // Five documents whose keys a to e sort in creation order, so ids[i] is the i-th entry of Up.
    for (const char* key : {"a", "b", "c", "d", "e"}) {
        ids.push_back(MakeDocument("X", key));
    }
    CollectionGuard collection = Open("Up");
    COLLECTIONPOSITION position;
    MemoryGuard buffer;
    DWORD returned = 0, skipped = 0;
    // From the start, skipping 3 lands on c (ids[2]), which is the one entry returned; skipped
    // reports 3.
    ASSERT_EQ(NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 3, NAVIGATE_NEXT, 1,
                             READ_MASK_NOTEID, buffer.out(), nullptr, &skipped, &returned, nullptr),
              NOERROR);
    ASSERT_EQ(returned, 1u);
    EXPECT_EQ(skipped, 3u);
    EXPECT_EQ(position.note_id, ids[2]);
    // Moving on one from c reaches d; 10 are asked for, but only d and e remain, so 2 come back.
    ASSERT_EQ(NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 10,
                             READ_MASK_NOTEID, buffer.out(), nullptr, nullptr, &returned, nullptr),
              NOERROR);
    EXPECT_EQ(returned, 2u);
    // Already at the end: nothing is returned and no buffer is handed back, which the guard shows
    // as false.
    ASSERT_EQ(NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 10,
                             READ_MASK_NOTEID, buffer.out(), nullptr, nullptr, &returned, nullptr),
              NOERROR);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(buffer);
}

TEST_F(ViewTest, LargeReadsSignalMoreToCome) {
    MakeView(
        "Big",
        R"({"selection":{"all":true},"columns":[{"item":"Key","sort":"ascending"},{"item":"Body"}]})");
    // Every entry carries a 3000-byte Body column, so asking for all 60 entries at once cannot fit
    // within NIF_READ_BUFFER_LIMIT.
    const std::string body(3000, 'x');
    for (int i = 0; i < 60; ++i) {
        NoteGuard note;
        NSFNoteCreate(db_.get(), note.out());
        char key[16];
        // Zero-padded keys k000 to k059 sort as text in the same order as i.
        std::snprintf(key, sizeof key, "k%03d", i);
        NSFItemSetText(note.get(), "Key", key, MAXWORD);
        NSFItemSetText(note.get(), "Body", body.c_str(), MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    CollectionGuard collection = Open("Big");
    COLLECTIONPOSITION position;
    DWORD total = 0;
    int reads = 0;
    WORD signal = 0;
    // Each read returns at most NIF_READ_BUFFER_LIMIT bytes and sets SIGNAL_MORE_TO_DO while
    // entries remain; reads < 10 bounds the loop if the signal never clears.
    do {
        MemoryGuard buffer;
        DWORD returned = 0, length = 0;
        ASSERT_EQ(
            NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, reads == 0 ? 1 : 1,
                           NAVIGATE_NEXT, 0xFFFFFFFF, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES,
                           buffer.out(), &length, nullptr, &returned, &signal),
            NOERROR);
        EXPECT_LE(length, NIF_READ_BUFFER_LIMIT);
        total += returned;
        ++reads;
    } while ((signal & SIGNAL_MORE_TO_DO) != 0 && reads < 10);
    EXPECT_EQ(total, 60u);
    // More than one read shows the limit split the 60 entries across several reads.
    EXPECT_GT(reads, 1);
}

TEST_F(ViewTest, IndexFollowsUpdatesDeletionsAndDesignChanges) {
    const NOTEID view = MakeView("Metadata", kByKey);
    const NOTEID doc = MakeDocument("Metadata", "Old");
    // This one collection is kept open for the whole test, to show which changes it follows
    // without being opened again.
    CollectionGuard collection = Open("Metadata");
    COLLECTIONPOSITION position;
    DWORD matches;
    ASSERT_EQ(NIFFindByName(collection.get(), "old", FIND_CASE_INSENSITIVE, &position, &matches),
              NOERROR);
    {
        NoteGuard note;
        NSFNoteOpen(db_.get(), doc, 0, note.out());
        NSFItemSetText(note.get(), "Key", "New", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    // The changed key shows in the already open collection with no update call.
    EXPECT_EQ(NIFFindByName(collection.get(), "old", FIND_CASE_INSENSITIVE, &position, &matches),
              ERR_NOT_FOUND);
    EXPECT_EQ(NIFFindByName(collection.get(), "new", FIND_CASE_INSENSITIVE, &position, &matches),
              NOERROR);
    {
        // Changing the form drops it from the view.
        NoteGuard note;
        NSFNoteOpen(db_.get(), doc, 0, note.out());
        NSFItemSetText(note.get(), "Form", "Other", MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    EXPECT_TRUE(ReadAll(collection.get()).empty());
    // A new design selecting the other form picks up existing documents.
    {
        NoteGuard design;
        NSFNoteOpen(db_.get(), view, 0, design.out());
        // The form is given as "other" but matches a Form of "Other", and the key column now sorts
        // descending.
        NSFItemSetText(
            design.get(), "$ViewDesign",
            R"({"selection":{"forms":["other"]},"columns":[{"item":"Key","sort":"descending"}]})",
            MAXWORD);
        ASSERT_EQ(NSFNoteUpdate(design.get(), 0), NOERROR);
    }
    // After a design change, NIFUpdateCollection is called before reading; the document changes
    // above needed no such call.
    ASSERT_EQ(NIFUpdateCollection(collection.get()), NOERROR);
    EXPECT_EQ(ReadAll(collection.get()), std::vector<NOTEID>{doc});
    EXPECT_EQ(NIFFindByName(collection.get(), "NEW", FIND_CASE_INSENSITIVE, &position, &matches),
              NOERROR);
    {
        // A document turned into another kind of note leaves every view.
        NoteGuard note;
        NSFNoteOpen(db_.get(), doc, 0, note.out());
        // Made a form note, the document leaves the view; set back to a data note, it returns.
        NSFNoteSetClass(note.get(), NOTE_CLASS_FORM);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        EXPECT_TRUE(ReadAll(collection.get()).empty());
        NSFNoteSetClass(note.get(), NOTE_CLASS_DATA);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        EXPECT_EQ(ReadAll(collection.get()), std::vector<NOTEID>{doc});
    }
    ASSERT_EQ(NSFNoteDelete(db_.get(), doc, 0), NOERROR);
    EXPECT_TRUE(ReadAll(collection.get()).empty());
    // Deleting the view.
    ASSERT_EQ(NSFNoteDelete(db_.get(), view, 0), NOERROR);
    NOTEID id;
    EXPECT_EQ(NIFFindDesignNoteExt(db_.get(), "Metadata", NOTE_CLASS_VIEW, "", &id), ERR_NOT_FOUND);
    // Once the view note is deleted, updating the collection that is still open fails with
    // ERR_NOT_FOUND.
    EXPECT_EQ(NIFUpdateCollection(collection.get()), ERR_NOT_FOUND);
}

TEST_F(ViewTest, ProfilesAndDesignNotesAreNeverEntries) {
    // A view that selects everything and has no columns still lists only the ordinary document,
    // not the profile note or the view itself.
    MakeView("All", R"({"selection":{"all":true},"columns":[]})");
    const NOTEID doc = MakeDocument("X", "k");
    NoteGuard profile;
    ASSERT_EQ(NSFProfileOpen(db_.get(), "CalendarProfile", 0, nullptr, 0, profile.out()), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(profile.get(), "CalendarProfile", 0, nullptr, 0), NOERROR);
    EXPECT_EQ(ReadAll(Open("All").get()), std::vector<NOTEID>{doc});
}

TEST_F(ViewTest, AnotherProcessSeesTheIndexChange) {
    MakeView("Metadata", kByKey);
    CollectionGuard collection = Open("Metadata");
    // The collection is opened before the fork; the child writes through a handle of its own, and
    // the parent then finds the key in the collection it already had, with no update call.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DatabaseGuard db;
        if (NSFDbOpen("views.nsf", db.out()) != NOERROR) {
            // _exit ends the child without running atexit handlers or the destructors of its
            // locals.
            _exit(1);
        }
        NoteGuard note;
        NSFNoteCreate(db.get(), note.out());
        NSFItemSetText(note.get(), "Form", "Metadata", MAXWORD);
        NSFItemSetText(note.get(), "Key", "FromChild", MAXWORD);
        _exit(NSFNoteUpdate(note.get(), 0) == NOERROR ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 means the child's note update succeeded.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    COLLECTIONPOSITION position;
    DWORD matches = 0;
    EXPECT_EQ(
        NIFFindByName(collection.get(), "fromchild", FIND_CASE_INSENSITIVE, &position, &matches),
        NOERROR);
}

TEST_F(ViewTest, FormulaColumnsAndSelectionUseTheRegisteredEvaluator) {
    // Without an evaluator: @Modified and @All are understood.
    MakeView(
        "UpdatedConfig",
        R"({"selection":{"formula":"SELECT @All"},"columns":[{"formula":"@Modified","sort":"descending"}]})");
    const NOTEID first = MakeDocument("Config", "one");
    const NOTEID second = MakeDocument("Config", "two");
    CollectionGuard collection = Open("UpdatedConfig");
    COLLECTIONPOSITION position;
    MemoryGuard buffer;
    DWORD returned = 0;
    // With READ_MASK_SUMMARYVALUES alone, each entry is a bare summary table, so the first entry's
    // table starts at the start of the buffer.
    ASSERT_EQ(
        NIFReadEntries(collection.get(), &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 65535,
                       READ_MASK_SUMMARYVALUES, buffer.out(), nullptr, nullptr, &returned, nullptr),
        NOERROR);
    ASSERT_EQ(returned, 2u);
    const BYTE* value;
    WORD length;
    ASSERT_TRUE(NIFSummaryValue(static_cast<const BYTE*>(OSLockObject(buffer.get())), 0xFFFF, 0,
                                &value, &length));
    // @Modified gives a time value, and the column sorts descending, so the first entry is the
    // document made last, second.
    EXPECT_EQ(ValueType(value, length), TYPE_TIME);
    NoteGuard newest;
    NSFNoteOpen(db_.get(), second, 0, newest.out());
    NOTE_INFO info;
    NSFNoteGetInfo(newest.get(), &info);
    TIMEDATE shown;
    ASSERT_TRUE(ReadTimeValue(value, length, &shown));
    // The time shown matches the Modified time in the note's own info.
    EXPECT_EQ(shown, info.Modified);

    // The formula language decides selection and columns.
    MakeView("Language",
             R"({"selection":{"formula":"SELECT Form = \"Config\" & Key != \"two\""},)"
             R"("columns":[{"formula":"@UpperCase(Key) + \"!\"","sort":"ascending"}]})");
    CollectionGuard language = Open("Language");
    EXPECT_EQ(ReadAll(language.get()), std::vector<NOTEID>{first});
    DWORD matches = 0;
    EXPECT_EQ(NIFFindByName(language.get(), "ONE!", 0, &position, &matches), NOERROR);

    // Another evaluator can take its place, and receives the formula text.
    const auto saved = notes::store::GetViewFormulaEvaluator();
    notes::store::SetViewFormulaEvaluator([](const std::string& formula, NOTEHANDLE note,
                                             RawValue* result, bool* selected) -> STATUS {
        *selected = formula != "SELECT Key = \"pick\"" ||
                    NSFItemTextEqual(note, "Key", "pick", MAXWORD, true);
        *result = MakeTextValue("evaluated");
        return NOERROR;
    });
    MakeView(
        "Picked",
        R"({"selection":{"formula":"SELECT Key = \"pick\""},"columns":[{"formula":"whatever","sort":"ascending"}]})");
    const NOTEID picked = MakeDocument("Config", "pick");
    MakeDocument("Config", "leave");
    notes::store::SetViewFormulaEvaluator(saved);
    CollectionGuard picks = Open("Picked");
    EXPECT_EQ(ReadAll(picks.get()), std::vector<NOTEID>{picked});
    // The upper-case key matches the value "evaluated" because the lookup ignores case.
    EXPECT_EQ(NIFFindByName(picks.get(), "EVALUATED", FIND_CASE_INSENSITIVE, &position, &matches),
              NOERROR);
}

}  // namespace
