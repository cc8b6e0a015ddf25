// The one home of the platform's codecs (codec/).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/civil_date.h"
#include "codec/line_breaks.h"
#include "codec/little_endian.h"
#include "codec/lmbcs.h"
#include "codec/quoted_printable.h"
#include "codec/text_trim.h"

namespace {

using namespace codec;

// ---- base64 ----

TEST(Base64, EncodesEveryPaddingLength) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
        std::string back;
        ASSERT_TRUE(Base64Decode(c.out, back)) << c.out;
        EXPECT_EQ(back, c.in);
    }
}

TEST(Base64, LinesAreCrLfEndedAndAtMostTheGivenLength) {
    const std::string data(100, 'x');  // 136 characters encoded
    const std::string lines = Base64EncodeLines(data);
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.size(), 136u + 2 * 2);
    EXPECT_EQ(lines.substr(lines.size() - 2), "\r\n");
    EXPECT_EQ(Base64EncodeLines(""), "");
    EXPECT_EQ(Base64EncodeLines("abc", 2), "YW\r\nJj\r\n");
    std::string back;
    ASSERT_TRUE(Base64Decode(lines, back));
    EXPECT_EQ(back, data);
}

TEST(Base64, DecodeTable) {
    const struct {
        const char* in;
        bool ok;
        std::string out;
    } cases[] = {
        {"Zm9v\r\nYmFy", true, "foobar"},    // MIME line break
        {" Zm9v\tYmFy \n", true, "foobar"},  // blanks anywhere
        {"Zm8", true, "fo"},                 // padding optional
        {"Zg", true, "f"},
        {"Zg=", true, "f"},       // short padding tolerated
        {"Zg===", false, ""},     // too much padding
        {"Zg==Zg==", false, ""},  // data after padding
        {"Z", false, ""},         // 6 dangling bits
        {"Zm9vY", false, ""},
        {"Zm9v!", false, ""},  // not in the alphabet
        {"Zm-_", false, ""},   // the URL alphabet is not base64
        {"", true, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Base64Decode(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Base64Decode("AP/+", bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xFF, 0xFE}));
}

// ---- quoted-printable ----

TEST(QuotedPrintable, DecodeTable) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"caf=C3=A9", "caf\xC3\xA9"},
        {"caf=c3=a9", "caf\xC3\xA9"},       // lower-case hex
        {"soft=\r\nbreak", "softbreak"},    // soft break
        {"soft=\nbreak", "softbreak"},      // soft break with a bare LF
        {"soft=  \r\nbreak", "softbreak"},  // blanks a relay added after "="
        {"hard\r\nbreak", "hard\r\nbreak"},
        {"a=b", "a=b"},  // "=" not followed by two hex digits
        {"100=%", "100=%"},
        {"=4", "=4"},  // too short at the end
        {"=G1", "=G1"},
        {"x=", "x="},    // lone "=" at the end
        {"=\r", "=\r"},  // CR without LF is no break
        {"a=3D=3Db", "a==b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuotedPrintableDecode(c.in), c.out) << c.in;
    }
}

TEST(QuotedPrintable, EncodeKeepsHardBreaksAndEscapesLineEndBlanks) {
    EXPECT_EQ(QuotedPrintableEncode("a=b"), "a=3Db");
    EXPECT_EQ(QuotedPrintableEncode("caf\xC3\xA9"), "caf=C3=A9");
    EXPECT_EQ(QuotedPrintableEncode("end \r\nnext\t"), "end=20\r\nnext=09");
    EXPECT_EQ(QuotedPrintableEncode("in the middle"), "in the middle");
    EXPECT_EQ(QuotedPrintableEncode("bare\nLF"), "bare=0ALF");
}

TEST(QuotedPrintable, LongLinesGetSoftBreaksNeverInsideAnEscape) {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "ab\xC3\xA9";
    }
    const std::string encoded = QuotedPrintableEncode(text);
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            end = encoded.size();
        }
        const std::string line = encoded.substr(start, end - start);
        EXPECT_LE(line.size(), 76u) << line;
        // An escape cut by the break would leave "=X" or "=" + one digit
        // before the soft break's own "=".
        if (end < encoded.size()) {
            ASSERT_EQ(line.back(), '=');
            ASSERT_GE(line.size(), 4u);
            EXPECT_NE(line[line.size() - 2], '=') << line;
            EXPECT_NE(line[line.size() - 3], '=') << line;
        }
        start = end + 2;
    }
    EXPECT_EQ(QuotedPrintableDecode(encoded), text);
}

// Runs of plain bytes are taken many bytes at a time: a byte that must be
// escaped, or a blank that ends a line, is found at every place of a run.
TEST(QuotedPrintable, EveryStopInALongRunIsSeen) {
    for (const std::string stop : {"=", "\xC3\xA9", "\x7F", "\x1F", "\n", " \r\n", "\t\r\n"}) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string text = std::string(at, 'a') + stop + std::string(90, 'b') + " ";
            const std::string encoded = QuotedPrintableEncode(text);
            EXPECT_EQ(QuotedPrintableDecode(encoded), text) << at;
            for (std::size_t line = 0, end; line < encoded.size(); line = end + 2) {
                end = std::min(encoded.find("\r\n", line), encoded.size());
                EXPECT_LE(end - line, 76u) << at;
                EXPECT_TRUE(end == line || (encoded[end - 1] != ' ' && encoded[end - 1] != '\t'))
                    << "a blank ends a line, stop at " << at;
                for (std::size_t k = line; k < end; ++k) {
                    const auto c = static_cast<unsigned char>(encoded[k]);
                    EXPECT_TRUE(c == '\t' || (c >= 32 && c <= 126)) << "raw byte at " << k;
                }
            }
        }
    }
}

TEST(QuotedPrintable, QEncodingTurnsUnderscoresIntoSpaces) {
    EXPECT_EQ(QEncodedWordDecode("Caf=C3=A9_au_lait"), "Caf\xC3\xA9 au lait");
    EXPECT_EQ(QEncodedWordDecode("=5F_=zz"), "_ =zz");
    EXPECT_EQ(QEncodedWordDecode("a=\r\nb"), "a=\r\nb");  // no soft breaks in a word
}

// ---- civil dates ----

TEST(CivilDate, KnownJulianDays) {
    const struct {
        std::int64_t year;
        int month, day;
        std::int64_t jd;
    } cases[] = {
        {-4713, 11, 24, 0},  // day 0: the start of a TIMEDATE's range
        {-4713, 11, 25, 1},
        {-4712, 1, 1, 38},
        {1, 1, 1, 1721426},
        {1582, 10, 15, 2299161},  // first day of the Gregorian calendar
        {1600, 2, 29, 2305507},   // leap: divisible by 400
        {1900, 3, 1, 2415080},    // 1900 is not leap: 28 Feb is the day before
        {1900, 2, 28, 2415079},
        {1970, 1, 1, 2440588},
        {2000, 2, 29, 2451604},
        {2000, 3, 1, 2451605},
        {2024, 12, 31, 2460676},
        {9999, 12, 31, 5373484},
        {11754508, 12, 13, 4294967295},  // the last day a TIMEDATE holds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JulianDayFromCivil(c.year, c.month, c.day), c.jd) << c.year << "-" << c.month;
        const CivilDate d = CivilFromJulianDay(c.jd);
        EXPECT_EQ(d.year, c.year) << c.jd;
        EXPECT_EQ(d.month, c.month) << c.jd;
        EXPECT_EQ(d.day, c.day) << c.jd;
    }
}

TEST(CivilDate, AgreesWithTheStandardLibraryAcrossItsRange) {
    using namespace std::chrono;
    // std::chrono's calendar covers years -32767..32767; step through it
    // a few days at a time and through every day of some leap-year edges.
    auto check = [](std::int64_t jd) {
        const year_month_day ymd{sys_days{days{jd - kUnixEpochJulianDay}}};
        const CivilDate d = CivilFromJulianDay(jd);
        ASSERT_EQ(d.year, int(ymd.year())) << jd;
        ASSERT_EQ(d.month, int(unsigned(ymd.month()))) << jd;
        ASSERT_EQ(d.day, int(unsigned(ymd.day()))) << jd;
        ASSERT_EQ(JulianDayFromCivil(d.year, d.month, d.day), jd);
        ASSERT_EQ(WeekdayFromJulianDay(jd),
                  int(weekday{sys_days{days{jd - kUnixEpochJulianDay}}}.c_encoding()) + 1);
    };
    const std::int64_t first = JulianDayFromCivil(-32000, 1, 1);
    const std::int64_t last = JulianDayFromCivil(32000, 12, 31);
    for (std::int64_t jd = first; jd <= last; jd += 37) {
        check(jd);
    }
    for (std::int64_t year : {-4801, -4800, -4713, -1, 0, 1, 1899, 1900, 1999, 2000, 2100}) {
        const std::int64_t from = JulianDayFromCivil(year, 1, 1);
        for (std::int64_t jd = from; jd < from + 366; ++jd) {
            check(jd);
        }
    }
}

TEST(CivilDate, MonthsAndDaysCarry) {
    EXPECT_EQ(JulianDayFromCivil(2024, 13, 1), JulianDayFromCivil(2025, 1, 1));
    EXPECT_EQ(JulianDayFromCivil(2024, 0, 15), JulianDayFromCivil(2023, 12, 15));
    EXPECT_EQ(JulianDayFromCivil(2024, -11, 1), JulianDayFromCivil(2023, 1, 1));
    EXPECT_EQ(JulianDayFromCivil(2024, 3, 0), JulianDayFromCivil(2024, 2, 29));
    EXPECT_EQ(JulianDayFromCivil(2023, 3, 0), JulianDayFromCivil(2023, 2, 28));
    EXPECT_EQ(JulianDayFromCivil(2024, 1, 32), JulianDayFromCivil(2024, 2, 1));
    EXPECT_EQ(JulianDayFromCivil(2024, 1, -30), JulianDayFromCivil(2023, 12, 1));
}

TEST(CivilDate, LeapYearsAndMonthLengths) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_TRUE(IsLeapYear(0));
    EXPECT_TRUE(IsLeapYear(-4));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_FALSE(IsLeapYear(-1));
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31);
    EXPECT_EQ(DaysInMonth(2023, 13), 0);
    EXPECT_EQ(WeekdayFromJulianDay(kUnixEpochJulianDay), 5);  // a Thursday
    EXPECT_EQ(WeekdayFromJulianDay(0), 2);                    // a Monday
}

// ---- LMBCS ----

TEST(Lmbcs, PlainAsciiIsCopiedAndOtherTextRoundTrips) {
    EXPECT_EQ(LmbcsToUtf8("Ann Lee\t\r\n"), "Ann Lee\t\r\n");
    EXPECT_EQ(Utf8ToLmbcs(std::string("a\0b", 3)), std::string("a\0b", 3));
    for (const std::string text : {"Z\xC3\xBCrich", "\xE2\x82\xAC 5", "\xE6\x97\xA5\xE6\x9C\xAC",
                                   "\xF0\x9F\x98\x80", "\x01\x1F"}) {
        const std::string lmbcs = Utf8ToLmbcs(text);
        EXPECT_NE(lmbcs, text) << text;
        EXPECT_EQ(LmbcsToUtf8(lmbcs), text) << text;
    }
    // ü is the group 1 byte 0x81 behind no group byte in LMBCS-1.
    EXPECT_EQ(Utf8ToLmbcs("\xC3\xBC"), "\x81");
    EXPECT_EQ(LmbcsToUtf8("\x81"), "\xC3\xBC");
}

TEST(Lmbcs, InvalidUtf8BecomesAReplacementCharacter) {
    EXPECT_EQ(LmbcsToUtf8(Utf8ToLmbcs("a\xFF"
                                      "b")),
              "a\xEF\xBF\xBD"
              "b");
}

// ---- little-endian ----

TEST(LittleEndian, ReadsWritesAndAppends) {
    std::uint8_t buffer[8] = {};
    WriteLE16(buffer, 0x1234);
    EXPECT_EQ(buffer[0], 0x34);
    EXPECT_EQ(buffer[1], 0x12);
    EXPECT_EQ(ReadLE16(buffer), 0x1234);
    WriteLE32(buffer, 0xA1B2C3D4);
    EXPECT_EQ(buffer[0], 0xD4);
    EXPECT_EQ(buffer[3], 0xA1);
    EXPECT_EQ(ReadLE32(buffer), 0xA1B2C3D4u);
    WriteLE64(buffer, 0x0102030405060708ull);
    EXPECT_EQ(buffer[0], 0x08);
    EXPECT_EQ(buffer[7], 0x01);
    EXPECT_EQ(ReadLE64(buffer), 0x0102030405060708ull);
    std::string s;
    AppendLE16(s, 0x0500);
    AppendLE32(s, 0xFFFFFFFE);
    EXPECT_EQ(s, std::string("\x00\x05\xFE\xFF\xFF\xFF", 6));
    std::vector<std::uint8_t> v;
    AppendLE64(v, 1);
    EXPECT_EQ(v, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- trimming ----

// Line breaks are looked for several units at a time: each is found at
// every place, and units that only share a byte with CR or LF are not.
TEST(LineBreaks, FindsTheFirstCrOrLfAtEveryPlace) {
    const std::u16string lookalikes = u"\u0D0A\u0A0D\u0D00\u000B\u000C\u010A\u200D\u0009";
    for (const char16_t brk : {u'\r', u'\n'}) {
        for (std::size_t at = 0; at < 20; ++at) {
            std::u16string text;
            while (text.size() < at) {
                text += lookalikes[text.size() % lookalikes.size()];
            }
            EXPECT_EQ(FindLineBreak(text, 0), text.size()) << "none in " << at << " units";
            text += brk;
            text += u"x\r\n";
            EXPECT_EQ(FindLineBreak(text, 0), at);
            for (std::size_t from = 0; from <= at; ++from) {
                EXPECT_EQ(FindLineBreak(text, from), at) << from;
            }
            EXPECT_EQ(FindLineBreak(text, at + 1), at + 2);
        }
    }
    EXPECT_EQ(FindLineBreak(u"", 0), 0u);
}

TEST(TextTrim, BlanksAndWhiteSpace) {
    EXPECT_EQ(TrimBlanks(" \tAnn Lee \t"), "Ann Lee");
    EXPECT_EQ(TrimBlanks("\r\nx\r\n"), "\r\nx\r\n");
    EXPECT_EQ(TrimBlanks("   "), "");
    EXPECT_EQ(TrimSpace("\r\n\v\f x y \t\n"), "x y");
    EXPECT_EQ(TrimSpace(""), "");
    EXPECT_EQ(TrimSpace("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 0x7F are text
}

}  // namespace
