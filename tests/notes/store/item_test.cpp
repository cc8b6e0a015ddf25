/*
 * Tests for note items: how items of one name are found, ordered and replaced, what a value block
 * holds and how long it stays lockable, reads of text lists, numbers and times, the length limits
 * on values, object values passed in memory handles, item copies within a note, between notes and
 * across databases, and NSFItemScan. ItemTest gives each test an unsaved note created in the
 * fixture's db_. AppendText adds text through NSFItemAppend, ValueText decodes a locked value
 * block, and Reopen stores the note and opens it again, so checks made after it cover what
 * survived storage. Value lengths counted through a block include the two-byte type word that
 * starts it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/time.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

class ItemTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Each test starts from a fresh note not yet stored, so its items exist only in memory
        // until Reopen.
        ASSERT_EQ(NSFNoteCreate(db_.get(), note_.out()), NOERROR);
    }
    void AppendText(const char* name, const std::string& text, WORD flags = ITEM_SUMMARY) {
        ASSERT_EQ(NSFItemAppend(note_.get(), flags, name, 0, TYPE_TEXT, text.data(),
                                static_cast<DWORD>(text.size())),
                  NOERROR);
    }
    // length is the value's full length as NSFItemInfo reports it, type word included. A value
    // that doesn't decode fails the test, and the string returned is whatever ReadTextValue left
    // in it.
    std::string ValueText(BLOCKID value, DWORD length) {
        LockedBlock block(value);
        std::string text;
        EXPECT_TRUE(ReadTextValue(block.bytes(), length, &text));
        return text;
    }
    // Stores, closes and reopens the note.
    void Reopen() {
        // Update comes first, so the id read next is the one the store assigned.
        ASSERT_EQ(NSFNoteUpdate(note_.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note_.get(), &info);
        ASSERT_EQ(NSFNoteOpen(db_.get(), info.NoteID, 0, note_.out()), NOERROR);
    }
    NoteGuard note_;
};

TEST_F(ItemTest, ItemsOfOneNameKeepTheirOrderThroughStorage) {
    AppendText("body", "part one");
    AppendText("Other", "x");
    AppendText("Body", "part two");
    AppendText("BODY", "part three");
    // After the round trip, lookups under "body" match all three spellings, skip "Other" and
    // return the values in append order.
    Reopen();
    std::vector<std::string> seen;
    BLOCKID item, value;
    WORD type;
    DWORD length;
    STATUS status = NSFItemInfo(note_.get(), "body", 0, &item, &type, &value, &length);
    while (status == NOERROR) {
        EXPECT_EQ(type, TYPE_TEXT);
        seen.push_back(ValueText(value, length));
        // NSFItemInfoNext searches after item, the previous match, and overwrites it, so each pass
        // moves one match on.
        status = NSFItemInfoNext(note_.get(), item, "body", 0, &item, &type, &value, &length);
    }
    // ERR() is applied before comparing, so flag bits the status may carry don't matter. The loop
    // must end on not-found, not on another error.
    EXPECT_EQ(ERR(status), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(seen, (std::vector<std::string>{"part one", "part two", "part three"}));
    EXPECT_EQ(NSFItemInfo(note_.get(), "none", 0, &item, &type, &value, &length),
              ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, ValueBlockStartsWithTypeWordAndLengthCountsIt) {
    AppendText("Subject", "Hi");
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    // 7 is the length of "Subject". The item's own id isn't needed, so nullptr is passed for it.
    ASSERT_EQ(NSFItemInfo(note_.get(), "Subject", 7, nullptr, &type, &value, &length), NOERROR);
    // 4 = two type-word bytes + the two bytes of "Hi", so the text has no terminator in the block.
    EXPECT_EQ(length, 4u);
    LockedBlock block(value);
    ASSERT_NE(block.get(), nullptr);
    // The first two bytes are the type word as stored, and the text starts at offset 2.
    EXPECT_EQ(block.bytes()[0], 0x00);
    EXPECT_EQ(block.bytes()[1], 0x05);
    EXPECT_EQ(std::memcmp(block.bytes() + 2, "Hi", 2), 0);
}

TEST_F(ItemTest, BlocksSurviveChangesToOtherItemsButNotToTheirOwn) {
    AppendText("Keep", "kept");
    AppendText("Change", "old");
    BLOCKID keep, change;
    DWORD keep_length;
    NSFItemInfo(note_.get(), "Keep", 0, nullptr, nullptr, &keep, &keep_length);
    NSFItemInfo(note_.get(), "Change", 0, nullptr, nullptr, &change, nullptr);
    // Fifty 100-byte fillers, 5000 bytes in all, are added while both blocks are held, so the note
    // grows between taking them and checking them.
    for (int i = 0; i < 50; ++i) {
        AppendText("Filler", std::string(100, 'x'));
    }
    // Replacing Change drops its old value block, which then fails to lock, while Keep's block
    // still reads "kept".
    NSFItemSetText(note_.get(), "Change", "new", MAXWORD);
    EXPECT_EQ(ValueText(keep, keep_length), "kept");
    EXPECT_EQ(OSLockBlock(change), nullptr);
    note_.reset();
    // Once the note is closed, even blocks of untouched items stop locking.
    EXPECT_EQ(OSLockBlock(keep), nullptr);
}

TEST_F(ItemTest, TextListsReadAndAppend) {
    const RawValue list = MakeTextListValue({"alpha", "", "gamma"});
    // Two bytes are cut from the front of the built value, as with the $FILE value later in this
    // file, because the type is given as its own argument.
    ASSERT_EQ(NSFItemAppend(note_.get(), ITEM_SUMMARY, "Recipients", 0, TYPE_TEXT_LIST,
                            list.data() + 2, static_cast<DWORD>(list.size() - 2)),
              NOERROR);
    EXPECT_EQ(NSFItemGetTextListEntries(note_.get(), "Recipients"), 3);
    char entry[16];
    // Entries count from 0: index 2 is "gamma", returned with its length 5, and index 1 is the
    // empty entry.
    EXPECT_EQ(NSFItemGetTextListEntry(note_.get(), "Recipients", 2, entry, sizeof entry), 5);
    EXPECT_STREQ(entry, "gamma");
    // Index 3 is past the end, so the result is 0 and the buffer still gets an empty string.
    EXPECT_EQ(NSFItemGetTextListEntry(note_.get(), "Recipients", 3, entry, sizeof entry), 0);
    EXPECT_STREQ(entry, "");
    // Read as plain text, the list gives its first entry.
    EXPECT_EQ(NSFItemGetText(note_.get(), "Recipients", entry, sizeof entry), 5);
    EXPECT_STREQ(entry, "alpha");

    ASSERT_EQ(NSFItemAppendTextList(note_.get(), "MAIL_SIG_TIME", "S:one", MAXWORD, true), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note_.get(), "MAIL_SIG_TIME", "E:two", MAXWORD, true), NOERROR);
    // With false the repeated "E:two" is not added, so after storage the list holds two entries,
    // "S:one" and "E:two".
    ASSERT_EQ(NSFItemAppendTextList(note_.get(), "MAIL_SIG_TIME", "E:two", MAXWORD, false),
              NOERROR);
    Reopen();
    EXPECT_EQ(NSFItemGetTextListEntries(note_.get(), "MAIL_SIG_TIME"), 2);
    NSFItemGetTextListEntry(note_.get(), "MAIL_SIG_TIME", 1, entry, sizeof entry);
    EXPECT_STREQ(entry, "E:two");
    // A text item counts as a list of one and can grow into a list.
    NSFItemSetText(note_.get(), "Single", "one", MAXWORD);
    EXPECT_EQ(NSFItemGetTextListEntries(note_.get(), "Single"), 1);
    NSFItemAppendTextList(note_.get(), "Single", "two", MAXWORD, true);
    EXPECT_EQ(NSFItemGetTextListEntries(note_.get(), "Single"), 2);
    // A number can't.
    const double n = 1;
    NSFItemSetNumber(note_.get(), "Number", &n);
    EXPECT_EQ(NSFItemAppendTextList(note_.get(), "Number", "x", MAXWORD, true), ERR_WRONG_TYPE);
}

TEST_F(ItemTest, TextReadsAreCutAndTerminated) {
    NSFItemSetText(note_.get(), "Long", "abcdefghij", MAXWORD);
    char buffer[5];
    // A 5-byte buffer takes 4 characters and the terminator. The result is the 4 characters
    // copied, not the 10 of the item.
    EXPECT_EQ(NSFItemGetText(note_.get(), "Long", buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "abcd");
    // A missing item gives 0 and an empty string, the same result an empty value would give.
    EXPECT_EQ(NSFItemGetText(note_.get(), "Missing", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    // Text above the item limit is refused, never cut.
    const std::string huge(70000, 'x');
    // 70000 bytes is above the 65535 a text value can hold after its type word, as the limit test
    // below shows.
    EXPECT_EQ(NSFItemSetText(note_.get(), "Huge", huge.c_str(), MAXWORD), ERR_BAD_PARAM);
    EXPECT_FALSE(NSFItemIsPresent(note_.get(), "Huge", 0));
}

TEST_F(ItemTest, SetTextReplacesEveryItemOfTheName) {
    AppendText("body", "one");
    AppendText("body", "two");
    // Names match without regard to case, so "BODY" replaces both "body" items with a single one.
    ASSERT_EQ(NSFItemSetText(note_.get(), "BODY", "only", MAXWORD), NOERROR);
    BLOCKID item;
    ASSERT_EQ(NSFItemInfo(note_.get(), "body", 0, &item, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFItemInfoNext(note_.get(), item, "body", 0, nullptr, nullptr, nullptr, nullptr),
              ERR_ITEM_NOT_FOUND);
    // The last argument selects case-sensitive comparison. "ONLY" matches "only" only when it is
    // false.
    EXPECT_TRUE(NSFItemTextEqual(note_.get(), "body", "ONLY", MAXWORD, false));
    EXPECT_FALSE(NSFItemTextEqual(note_.get(), "body", "ONLY", MAXWORD, true));
    EXPECT_TRUE(NSFItemTextEqual(note_.get(), "body", "only", MAXWORD, true));
    EXPECT_EQ(NSFItemDelete(note_.get(), "body", 0), NOERROR);
    EXPECT_EQ(NSFItemDelete(note_.get(), "body", 0), ERR_ITEM_NOT_FOUND);
}

TEST_F(ItemTest, NumbersAndTimes) {
    const double pi = 3.25;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetNumber(note_.get(), "SortNumber", &pi);
    NSFItemSetTime(note_.get(), "PostedDate", &now);
    Reopen();
    double number = 0;
    TIMEDATE time;
    EXPECT_TRUE(NSFItemGetNumber(note_.get(), "SortNumber", &number));
    // 3.25 has an exact binary form, so this equality doesn't depend on rounding.
    EXPECT_EQ(number, 3.25);
    EXPECT_TRUE(NSFItemGetTime(note_.get(), "PostedDate", &time));
    EXPECT_EQ(time, now);
    // A time item is not read as a number.
    EXPECT_FALSE(NSFItemGetNumber(note_.get(), "PostedDate", &number));
    char text[32];
    // A number read as text comes back formatted: "3.25", 4 characters.
    EXPECT_EQ(NSFItemGetText(note_.get(), "SortNumber", text, sizeof text), 4);
    EXPECT_STREQ(text, "3.25");
}

TEST_F(ItemTest, AppendObjectAndCopyBetweenNotes) {
    // $FILE-like value built in a memory handle: type word, then bytes.
    const BYTE bytes[] = {0x03, 0x00, 'r', 'e', 'f'};
    // The five bytes are a two-byte type word and then "ref". All five, type word included, make
    // up the value's length.
    MEMHANDLE memory;
    ASSERT_EQ(OSMemAlloc(0, sizeof bytes, &memory), NOERROR);
    std::memcpy(OSLockObject(memory), bytes, sizeof bytes);
    OSUnlockObject(memory);
    // true hands memory to the append, which frees it. The refused append below passes false, so
    // small stays with its guard.
    ASSERT_EQ(NSFItemAppendObject(note_.get(), ITEM_SIGN, "$FILE", 0, BLOCKID{memory, 0},
                                  sizeof bytes, true),
              NOERROR);
    EXPECT_EQ(OSMemFree(memory), ERR_INVALID_HANDLE);  // freed by the append
    // A value longer than its block is refused.
    MemoryGuard small;
    OSMemAlloc(0, 4, small.out());
    // 10 is more than the 4 bytes allocated, so the append is refused.
    EXPECT_EQ(NSFItemAppendObject(note_.get(), 0, "$FILE", 0, BLOCKID{small.get(), 0}, 10, false),
              ERR_BAD_PARAM);

    NoteGuard other;
    ASSERT_EQ(NSFNoteCreate(db_.get(), other.out()), NOERROR);
    BLOCKID item;
    ASSERT_EQ(NSFItemInfo(note_.get(), "$FILE", 0, &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemCopy(other.get(), item), NOERROR);
    // Copying within the same note appends a second item.
    ASSERT_EQ(NSFItemCopy(note_.get(), item), NOERROR);
    WORD type;
    BLOCKID value;
    DWORD length;
    ASSERT_EQ(NSFItemInfo(other.get(), "$FILE", 0, nullptr, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_OBJECT);
    // The copy's length counts the type word, so it equals all five bytes given, and its block
    // matches them byte for byte.
    ASSERT_EQ(length, sizeof bytes);
    EXPECT_EQ(std::memcmp(OSLockBlock(value), bytes, sizeof bytes), 0);
    struct SeenItem {
        std::vector<std::pair<std::string, WORD>> items;
    } seen;
    NSFItemScan(
        note_.get(),
        [](WORD, WORD flags, const char* name, WORD name_length, const void*, DWORD,
           void* ctx) -> STATUS {
            static_cast<SeenItem*>(ctx)->items.emplace_back(std::string(name, name_length), flags);
            return NOERROR;
        },
        &seen);
    // note_ ends with two items, the appended $FILE and its copy. The refused append added none.
    ASSERT_EQ(seen.items.size(), 2u);
    // The copy keeps the ITEM_SIGN flag given to the original.
    EXPECT_EQ(seen.items[1], std::make_pair(std::string("$FILE"), WORD{ITEM_SIGN}));
    // A BLOCKID on a null handle is rejected whatever its offset.
    EXPECT_EQ(NSFItemCopy(other.get(), BLOCKID{MEMHANDLE::Null, 2}), ERR_BAD_PARAM);
}

TEST_F(ItemTest, ValuesLargerThanAnItemHoldsAreRefused) {
    // A MIME part may exceed 65535 by the length of its stored header, so its limit is shifted by
    // that amount.
    const WORD mime_header = ODSLength(ODS_MIME_PART);
    struct Case {
        WORD type;
        DWORD fits;  // the largest length after the type word that is kept
    } const cases[] = {
        {TYPE_COMPOSITE, 65535},
        {TYPE_TEXT_LIST, 65535},
        {TYPE_NUMBER, 65535},
        {TYPE_OBJECT, 65535},
        {TYPE_MIME_PART, 65535u + mime_header},
        {0x0002, 65535},
    };
    const std::vector<BYTE> bytes(70000, 0);
    for (const Case& c : cases) {
        EXPECT_EQ(NSFItemAppend(note_.get(), 0, "Big", 0, c.type, bytes.data(), c.fits), NOERROR)
            << c.type;
        EXPECT_EQ(NSFItemAppend(note_.get(), 0, "Big", 0, c.type, bytes.data(), c.fits + 1),
                  ERR_BAD_PARAM)
            << c.type;
        // The same through a memory block (its length counts the type word).
        MemoryGuard memory;
        // The block holds fits + 3 bytes: two for the type word, then fits + 1. Passing the full
        // fits + 3 is one byte too many, and fits + 2 leaves exactly fits after the type word. For
        // TYPE_NUMBER that is 65538 refused and 65537 kept.
        ASSERT_EQ(OSMemAlloc(0, c.fits + 3, memory.out()), NOERROR);
        auto* raw = static_cast<BYTE*>(OSLockObject(memory.get()));
        // The type word is written low byte first, as the block's leading two bytes.
        raw[0] = static_cast<BYTE>(c.type);
        raw[1] = static_cast<BYTE>(c.type >> 8);
        OSUnlockObject(memory.get());
        EXPECT_EQ(NSFItemAppendObject(note_.get(), 0, "Big", 0, BLOCKID{memory.get(), 0},
                                      c.fits + 3, false),
                  ERR_BAD_PARAM)
            << c.type;
        EXPECT_EQ(NSFItemAppendObject(note_.get(), 0, "Big", 0, BLOCKID{memory.get(), 0},
                                      c.fits + 2, false),
                  NOERROR)
            << c.type;
    }
}

TEST_F(ItemTest, CopiedAttachmentTakesItsObjectIntoTheOtherDatabase) {
    const std::string content(100000, 'q');
    DWORD id = 0;
    // The object must exist in db_ before a $FILE item can refer to it through the RRV in its
    // header.
    ASSERT_EQ(NSFDbAllocObject(db_.get(), DWORD(content.size()), NOTE_CLASS_DOCUMENT, 0, &id),
              NOERROR);
    MemoryGuard data;
    ASSERT_EQ(OSMemAlloc(0, DWORD(content.size()), data.out()), NOERROR);
    std::memcpy(OSLockObject(data.get()), content.data(), content.size());
    ASSERT_EQ(NSFDbWriteObject(db_.get(), id, data.get(), 0, DWORD(content.size())), NOERROR);
    FILEOBJECT fo;
    fo.Header.ObjectType = OBJECT_FILE;
    fo.Header.RRV = id;
    // 5 is the length of "a.bin", which is appended right after the structure.
    fo.FileNameLength = 5;
    fo.FileSize = DWORD(content.size());
    // value holds two type-word bytes, then the ODS form of fo, then the five file-name bytes.
    // NSFItemAppend gets all but the first two.
    std::vector<BYTE> value(2 + ODSLength(ODS_FILEOBJECT));
    value[0] = TYPE_OBJECT;
    BYTE* dst = value.data() + 2;
    ASSERT_EQ(ODSWrite(dst, value.data() + value.size(), fo), NOERROR);
    value.insert(value.end(), {'a', '.', 'b', 'i', 'n'});
    ASSERT_EQ(NSFItemAppend(note_.get(), ITEM_SIGN, "$FILE", 0, TYPE_OBJECT, value.data() + 2,
                            DWORD(value.size() - 2)),
              NOERROR);

    ASSERT_EQ(NSFDbCreate("other.nsf", DBCLASS_NOTEFILE, false), NOERROR);
    DatabaseGuard other;
    ASSERT_EQ(NSFDbOpen("other.nsf", other.out()), NOERROR);
    // Objects already there: the copy must not land on one of their ids.
    DWORD taken = 0;
    // Three objects are allocated in other before the copy, and taken ends as the id of the last.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(NSFDbAllocObject(other.get(), 1, NOTE_CLASS_DOCUMENT, 0, &taken), NOERROR);
    }
    NoteGuard copy;
    ASSERT_EQ(NSFNoteCreate(other.get(), copy.out()), NOERROR);
    BLOCKID item;
    ASSERT_EQ(NSFItemInfo(note_.get(), "$FILE", 0, &item, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemCopy(copy.get(), item), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(copy.get(), 0), NOERROR);
    // The source object goes; the copy keeps its own.
    ASSERT_EQ(NSFDbFreeObject(db_.get(), id), NOERROR);

    // The source object is already freed, so the reads below can only succeed from an object the
    // copy made in other.
    BLOCKID copied;
    DWORD length = 0;
    ASSERT_EQ(NSFItemInfo(copy.get(), "$FILE", 0, nullptr, nullptr, &copied, &length), NOERROR);
    FILEOBJECT read;
    {
        LockedBlock block(copied);
        const BYTE* src = block.bytes() + 2;
        // ODSRead advances src past the structure, so the next five bytes are the file name.
        ASSERT_EQ(ODSRead(src, block.bytes() + length, read), NOERROR);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(src), 5), "a.bin");
    }
    // The copy's RRV lies above every id already in other, here the last one allocated.
    EXPECT_GT(read.Header.RRV, taken);
    MemoryGuard back;
    ASSERT_EQ(NSFDbReadObject(other.get(), read.Header.RRV, 0, MAXDWORD, back.out()), NOERROR);
    DWORD size = 0;
    OSMemGetSize(back.get(), &size);
    // All 100000 bytes come back, read from other alone.
    EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(back.get())), size), content);
}

TEST_F(ItemTest, ScanStopsOnTheRoutinesStatus) {
    AppendText("A", "1");
    AppendText("B", "2");
    int calls = 0;
    const STATUS status = NSFItemScan(
        note_.get(),
        [](WORD, WORD, const char*, WORD, const void*, DWORD, void* ctx) -> STATUS {
            ++*static_cast<int*>(ctx);
            // The first call already returns an error, so the scan visits only A and returns that
            // status.
            return ERR_BAD_PARAM;
        },
        &calls);
    EXPECT_EQ(status, ERR_BAD_PARAM);
    EXPECT_EQ(calls, 1);
}

}  // namespace
