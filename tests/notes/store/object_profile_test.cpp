/*
 * Tests the database object store and profile notes on the fixture database. Objects are allocated
 * with a size, then written and read by offset and length through memory handles, resized and
 * freed. store::StoreObjectBytes and store::ReadObjectBytes move whole objects to and from
 * strings. Profiles are notes found by a profile name and an optional user name. They are read a
 * field at a time with NSFProfileGetField, or opened, changed and written back with
 * NSFProfileUpdate.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "notes/store/objects.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_object.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "tests/notes/store/store_fixture.h"

namespace {

using namespace notes;
using zodo::test::StoreTest;

// Reads an object whole by asking for MAXDWORD bytes from offset 0. The size of the returned
// memory gives the real length, so embedded NULs survive into the string.
std::string ReadAll(DBHANDLE db, DWORD id) {
    MemoryGuard data;
    EXPECT_EQ(NSFDbReadObject(db, id, 0, MAXDWORD, data.out()), NOERROR);
    DWORD size = 0;
    OSMemGetSize(data.get(), &size);
    LockedObject bytes(data.get());
    return std::string(reinterpret_cast<const char*>(bytes.bytes()), size);
}

TEST_F(StoreTest, ObjectsAllocateWriteReadReallocFree) {
    DWORD id = 0;
    // The new 10-byte object reads as zeros until it is written.
    ASSERT_EQ(NSFDbAllocObject(db_.get(), 10, NOTE_CLASS_DOCUMENT, 0, &id), NOERROR);
    MemoryGuard buffer;
    ASSERT_EQ(OSMemAlloc(0, 5, buffer.out()), NOERROR);
    std::memcpy(OSLockObject(buffer.get()), "hello", 5);
    // Writes the 5 buffer bytes at offset 3, leaving 3 zeros before them and 2 after.
    ASSERT_EQ(NSFDbWriteObject(db_.get(), id, buffer.get(), 3, 5), NOERROR);
    EXPECT_EQ(ReadAll(db_.get(), id), std::string("\0\0\0hello\0\0", 10));
    // Past the end, or more than the buffer holds: refused, nothing written.
    EXPECT_EQ(NSFDbWriteObject(db_.get(), id, buffer.get(), 6, 5), ERR_BAD_PARAM);
    EXPECT_EQ(NSFDbWriteObject(db_.get(), id, buffer.get(), 0, 6), ERR_BAD_PARAM);

    // Shrinking to 6 keeps the first 6 bytes, cutting hello to hel.
    ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 6), NOERROR);
    DWORD size = 0;
    WORD object_class = 0;
    ASSERT_EQ(NSFDbGetObjectSize(db_.get(), id, OBJECT_FILE, &size, &object_class, nullptr),
              NOERROR);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(object_class, NOTE_CLASS_DOCUMENT);
    EXPECT_EQ(ReadAll(db_.get(), id), std::string("\0\0\0hel", 6));
    MemoryGuard part;
    ASSERT_EQ(NSFDbReadObject(db_.get(), id, 4, 2, part.out()), NOERROR);
    EXPECT_EQ(std::memcmp(OSLockObject(part.get()), "el", 2), 0);
    // 4 + 3 = 7 runs past the 6-byte end.
    EXPECT_EQ(NSFDbReadObject(db_.get(), id, 4, 3, part.out()), ERR_BAD_PARAM);

    ASSERT_EQ(NSFDbFreeObject(db_.get(), id), NOERROR);
    // A freed ID is refused by the size query and by a second free.
    EXPECT_EQ(NSFDbGetObjectSize(db_.get(), id, OBJECT_FILE, &size, nullptr, nullptr),
              ERR_BAD_PARAM);
    EXPECT_EQ(NSFDbFreeObject(db_.get(), id), ERR_BAD_PARAM);
}

// Growing an object keeps its bytes, whatever they are (a blob grown
// inside SQLite must not turn into text), and pads with zeros.
TEST_F(StoreTest, ObjectsGrowKeepingBinaryBytes) {
    // Starts with 0xff and holds a NUL, bytes that are not valid text.
    const std::string bytes("\xff\x00\xc3", 3);
    DWORD id = 0;
    ASSERT_EQ(store::StoreObjectBytes(db_.get(), bytes, NOTE_CLASS_DOCUMENT, 0, &id), NOERROR);
    // Growing from 3 to 5 bytes appends two zero bytes.
    ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 5), NOERROR);
    EXPECT_EQ(ReadAll(db_.get(), id), bytes + std::string(2, '\0'));
    ASSERT_EQ(NSFDbReallocObject(db_.get(), id, 5), NOERROR);  // same size: unchanged
    EXPECT_EQ(ReadAll(db_.get(), id), bytes + std::string(2, '\0'));
    // id + 1 was never allocated in this test's database.
    EXPECT_EQ(NSFDbReallocObject(db_.get(), id + 1, 5), ERR_BAD_PARAM);
}

// The importer's and exporter's own way in and out: a large object of
// every byte value, written and read whole without a memory handle.
TEST_F(StoreTest, ObjectBytesStoredAndReadInPlace) {
    // 3 << 20 is 3145728 bytes. Because 7 is odd, i * 7 mod 256 visits all 256 values in every run
    // of 256 consecutive i, so every byte value occurs.
    std::string bytes(3u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7) & 0xFF);
    }
    DWORD id = 0;
    ASSERT_EQ(store::StoreObjectBytes(db_.get(), bytes, NOTE_CLASS_DOCUMENT, 0, &id), NOERROR);
    // Starting with old content checks that ReadObjectBytes replaces the string rather than
    // appending to it.
    std::string read = "old";
    ASSERT_EQ(store::ReadObjectBytes(db_.get(), id, &read), NOERROR);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 3 MiB strings.
    EXPECT_TRUE(read == bytes);
    EXPECT_TRUE(ReadAll(db_.get(), id) == bytes);
    EXPECT_EQ(store::ReadObjectBytes(db_.get(), id + 1, &read), ERR_BAD_PARAM);

    DWORD empty = 0;
    // A zero-length object is allowed and reads back empty.
    ASSERT_EQ(store::StoreObjectBytes(db_.get(), "", NOTE_CLASS_DOCUMENT, 0, &empty), NOERROR);
    ASSERT_EQ(store::ReadObjectBytes(db_.get(), empty, &read), NOERROR);
    EXPECT_TRUE(read.empty());
}

TEST_F(StoreTest, ProfilesByNameAndUser) {
    const char* text = "admin@example.com";
    ASSERT_EQ(NSFProfileSetField(db_.get(), "AdminProfile", 0, nullptr, 0, "ErrorRecipients", 0,
                                 TYPE_TEXT, text, static_cast<DWORD>(std::strlen(text))),
              NOERROR);
    ASSERT_EQ(NSFProfileSetField(db_.get(), "CalendarProfile", 0, "Ann Lee", 0, "EnableSignature",
                                 0, TYPE_TEXT, "1", 1),
              NOERROR);
    WORD type = 0;
    BLOCKID value;
    DWORD length = 0;
    // The lower-case profile name and an empty user still find AdminProfile, which was stored with
    // a null user.
    ASSERT_EQ(NSFProfileGetField(db_.get(), "adminprofile", 0, "", 0, "ErrorRecipients", 0, &type,
                                 &value, &length),
              NOERROR);
    EXPECT_EQ(type, TYPE_TEXT);
    std::string read;
    EXPECT_TRUE(ReadTextValue(static_cast<const BYTE*>(OSLockBlock(value)), length, &read));
    EXPECT_EQ(read, text);
    // The value comes back in memory the caller owns and frees through the BLOCKID's pool handle.
    EXPECT_EQ(OSMemFree(value.pool), NOERROR);

    // CalendarProfile exists only for Ann Lee, so asking with no user finds no profile.
    EXPECT_EQ(NSFProfileGetField(db_.get(), "CalendarProfile", 0, "", 0, "EnableSignature", 0,
                                 &type, &value, &length),
              ERR_NOTE_NOT_FOUND);
    // User names match without regard to case. The profile is found but the item is not, giving
    // ERR_ITEM_NOT_FOUND.
    EXPECT_EQ(NSFProfileGetField(db_.get(), "CalendarProfile", 0, "ann lee", 0, "Missing", 0, &type,
                                 &value, &length),
              ERR_ITEM_NOT_FOUND);

    // Open, change, update: the same profile, never a second one.
    {
        NoteGuard profile;
        ASSERT_EQ(NSFProfileOpen(db_.get(), "CalendarProfile", 0, "Ann Lee", 0, profile.out()),
                  NOERROR);
        char enable[8];
        NSFItemGetText(profile.get(), "EnableSignature", enable, sizeof enable);
        EXPECT_STREQ(enable, "1");
        NSFItemSetText(profile.get(), "Signature_1", "Regards", MAXWORD);
        ASSERT_EQ(NSFProfileUpdate(profile.get(), "CalendarProfile", 0, "Ann Lee", 0), NOERROR);
    }
    // Both the new Signature_1 and the EnableSignature written by NSFProfileSetField are present
    // after the update.
    ASSERT_EQ(NSFProfileGetField(db_.get(), "CalendarProfile", 0, "Ann Lee", 0, "Signature_1", 0,
                                 &type, &value, &length),
              NOERROR);
    OSMemFree(value.pool);
    ASSERT_EQ(NSFProfileGetField(db_.get(), "CalendarProfile", 0, "Ann Lee", 0, "EnableSignature",
                                 0, &type, &value, &length),
              NOERROR);
    OSMemFree(value.pool);
}

TEST_F(StoreTest, ProfileCreatedByTwoHandlesStaysOne) {
    DatabaseGuard second;
    ASSERT_EQ(NSFDbReopen(db_.get(), second.out()), NOERROR);
    NoteGuard a, b;
    // Both handles open P before either has written it.
    ASSERT_EQ(NSFProfileOpen(db_.get(), "P", 0, nullptr, 0, a.out()), NOERROR);
    ASSERT_EQ(NSFProfileOpen(second.get(), "P", 0, nullptr, 0, b.out()), NOERROR);
    NSFItemSetText(a.get(), "X", "a", MAXWORD);
    NSFItemSetText(b.get(), "Y", "b", MAXWORD);
    ASSERT_EQ(NSFProfileUpdate(a.get(), "P", 0, nullptr, 0), NOERROR);
    ASSERT_EQ(NSFProfileUpdate(b.get(), "P", 0, nullptr, 0), NOERROR);
    NoteGuard read;
    // p with an empty user finds the same profile as P with a null user.
    ASSERT_EQ(NSFProfileOpen(db_.get(), "p", 0, "", 0, read.out()), NOERROR);
    EXPECT_TRUE(NSFItemIsPresent(read.get(), "Y", 0));  // last writer wins
}

}  // namespace
