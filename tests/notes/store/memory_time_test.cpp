/*
 * Checks the platform layer's memory handles, time arithmetic and conversion, and encoded item
 * values, all without a database. Memory is allocated, locked, resized and freed through a handle
 * that is refused once freed. A TIMEDATE holds a day number in Innards[1] and hundredths of a
 * second since midnight in Innards[0], as the tests' own values show. Item values are built by
 * Make functions and parsed back by the matching Read functions, which refuse malformed bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"

namespace {

using namespace notes;

TEST(Memory, AllocLockFree) {
    MEMHANDLE handle;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, 16, &handle), NOERROR);
    auto* bytes = static_cast<BYTE*>(OSLockObject(handle));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 16; ++i) {
        // A fresh allocation reads as all zeros.
        EXPECT_EQ(bytes[i], 0);
    }
    bytes[3] = 7;
    // A BLOCKID is a handle plus an offset, so offset 3 points at the byte just written.
    EXPECT_EQ(static_cast<BYTE*>(OSLockBlock(BLOCKID{handle, 3}))[0], 7);
    // Offset 17 lies past the 16 allocated bytes and gives null.
    EXPECT_EQ(OSLockBlock(BLOCKID{handle, 17}), nullptr);
    ASSERT_EQ(OSMemRealloc(handle, 32), NOERROR);
    DWORD size = 0;
    OSMemGetSize(handle, &size);
    EXPECT_EQ(size, 32u);
    // Growing the block to 32 bytes keeps the earlier contents.
    EXPECT_EQ(static_cast<BYTE*>(OSLockObject(handle))[3], 7);
    EXPECT_EQ(OSMemFree(handle), NOERROR);
    // A freed handle is refused by a second free and can no longer be locked.
    EXPECT_EQ(OSMemFree(handle), ERR_INVALID_HANDLE);
    EXPECT_EQ(OSLockObject(handle), nullptr);
    EXPECT_EQ(OSLockBlock(BLOCKID{}), nullptr);
}

TEST(Time, AdjustAcrossMidnightAndMonths) {
    TIME tm;
    tm.GM.Innards[1] = 2461041;        // 2025-12-31
    tm.GM.Innards[0] = 8640000 - 100;  // 23:59:59 UTC
    TIMEDATE t = tm.GM;
    // The third adjustment argument is minutes. 8639900 hundredths plus 6000 makes 8645900, which
    // passes midnight at 8640000 and leaves 5900 on the next day.
    ASSERT_EQ(TimeDateAdjust(&t, 0, 0, 1, 0, 0, 0, 0), NOERROR);
    EXPECT_EQ(t.Innards[1], 2461042u);
    EXPECT_EQ(t.Innards[0], 5900u);
    EXPECT_LT(TimeDateCompare(&tm.GM, &t), 0);
    EXPECT_GT(TimeDateCompare(&t, &tm.GM), 0);
    ASSERT_EQ(TimeDateAdjust(&t, 0, 0, -1, 0, 0, 0, 0), NOERROR);
    // Taking the minute back off restores the original time exactly.
    EXPECT_EQ(TimeDateCompare(&t, &tm.GM), 0);
    // 2026-01-31 plus one month clamps to 2026-02-28.
    TIMEDATE jan31 = tm.GM;
    TimeDateAdjust(&jan31, 0, 0, 0, 0, 31, 0, 0);
    TimeDateAdjust(&jan31, 0, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(jan31.Innards[1], 2461041u + 31 + 28);
    TIMEDATE none;
    EXPECT_EQ(TimeDateAdjust(&none, 0, 0, 1, 0, 0, 0, 0), ERR_BAD_PARAM);
}

TEST(Time, LocalFieldsWithHundredths) {
    // With TZ set to UTC the local fields equal the GM ones, so the expected hour is 13 whatever
    // zone the machine runs in.
    setenv("TZ", "UTC", 1);
    tzset();
    TIME tm;
    tm.GM.Innards[1] = 2461041;                              // 2025-12-31
    // 785 minutes times 60, plus 9, is 47109 seconds; times 100, plus 42, is 4710942 hundredths.
    tm.GM.Innards[0] = ((13 * 60 + 5) * 60 + 9) * 100 + 42;  // 13:05:09.42
    ASSERT_EQ(TimeGMToLocal(&tm), NOERROR);
    EXPECT_EQ(tm.year, 2025);
    EXPECT_EQ(tm.month, 12);
    EXPECT_EQ(tm.day, 31);
    EXPECT_EQ(tm.hour, 13);
    EXPECT_EQ(tm.minute, 5);
    EXPECT_EQ(tm.second, 9);
    EXPECT_EQ(tm.hundredth, 42);
    EXPECT_EQ(tm.weekday, 4);  // Wednesday
    TIME back = tm;
    back.GM = TIMEDATE{};
    // Rebuilding the GM value from the local fields alone gives back the same TIMEDATE, hundredths
    // included.
    ASSERT_EQ(TimeLocalToGM(&back), NOERROR);
    EXPECT_EQ(back.GM, tm.GM);
    char text[32];
    WORD length = 0;
    ASSERT_EQ(ConvertTIMEDATEToText(&tm.GM, text, sizeof text, &length), NOERROR);
    // The text form drops the hundredths: 10 characters of date, a space and 8 of time make 19.
    EXPECT_STREQ(text, "12/31/2025 13:05:09");
    EXPECT_EQ(length, 19);
    TIMEDATE none;
    ConvertTIMEDATEToText(&none, text, sizeof text, &length);
    EXPECT_STREQ(text, "");
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    // 2461000 is 41 days before the fixed date used above, so this only checks that the clock
    // gives a plausible current day.
    EXPECT_GT(now.Innards[1], 2461000u);
}

TEST(ItemValues, RoundTripEveryLayout) {
    std::vector<std::string> texts;
    // The empty middle entry checks that a zero-length string keeps its place in the list.
    RawValue v = MakeTextListValue({"a", "", "ccc"});
    ASSERT_TRUE(ReadTextListValue(v.data(), v.size(), &texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "ccc"}));
    std::vector<double> numbers;
    v = MakeNumberListValue({1.5, -2});
    ASSERT_TRUE(ReadNumberListValue(v.data(), v.size(), &numbers));
    EXPECT_EQ(numbers, (std::vector<double>{1.5, -2}));
    double first = 0;
    // ReadNumberValue accepts a number list and yields its first element.
    EXPECT_TRUE(ReadNumberValue(v.data(), v.size(), &first));
    EXPECT_EQ(first, 1.5);
    TIMEDATE t{{123, 2461022}};
    std::vector<TIMEDATE> times;
    v = MakeTimeListValue({t, t});
    ASSERT_TRUE(ReadTimeListValue(v.data(), v.size(), &times));
    EXPECT_EQ(times.size(), 2u);
    UNID unid{{1, 2, 3, 4}}, read;
    v = MakeNoteRefValue(unid);
    ASSERT_TRUE(ReadNoteRefValue(v.data(), v.size(), &read));
    EXPECT_EQ(read, unid);
}

TEST(ItemValues, MalformedValuesAreRefused) {
    std::vector<std::string> texts;
    // A list whose counts run past its end.
    const BYTE bad_list[] = {0x01, 0x05, 0x02, 0x00, 0x03, 0x00, 0x09, 0x00, 'a', 'b', 'c'};
    EXPECT_FALSE(ReadTextListValue(bad_list, sizeof bad_list, &texts));
    // A refused parse leaves the output vector empty, not holding the entries read before the
    // fault.
    EXPECT_TRUE(texts.empty());
    const BYTE huge_count[] = {0x01, 0x05, 0xFF, 0xFF};
    EXPECT_FALSE(ReadTextListValue(huge_count, sizeof huge_count, &texts));
    double d;
    const BYTE short_number[] = {0x00, 0x03, 1, 2, 3};
    // The same five bytes are refused as a number, a time and a text value.
    EXPECT_FALSE(ReadNumberValue(short_number, sizeof short_number, &d));
    TIMEDATE t;
    EXPECT_FALSE(ReadTimeValue(short_number, sizeof short_number, &t));
    // A null pointer with size zero is refused as a list.
    EXPECT_FALSE(ReadTextListValue(nullptr, 0, &texts));
    // A single byte gives TYPE_ERROR as its type.
    EXPECT_EQ(ValueType(short_number, 1), TYPE_ERROR);
    std::string text;
    EXPECT_FALSE(ReadTextValue(short_number, sizeof short_number, &text));
}

}  // namespace
