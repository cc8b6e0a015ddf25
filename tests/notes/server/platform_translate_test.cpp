// The platform's character translation: LMBCS round trips, the destination
// contract (measure, terminator, cut on a character border) and bad input.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/translate.h"

namespace {

using notes::DWORD;
using notes::STATUS;

// The first call measures, with a null destination and size 0. The second translates into exactly
// that many bytes, which leaves no room for a terminator. Source lengths are in bytes, two per
// UTF-16 unit.
std::string ToLMBCS(const std::u16string& text) {
    DWORD n = 0;
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                                 DWORD(text.size() * 2), nullptr, 0, &n),
              notes::NOERROR);
    std::string out(n, '\0');
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                                 DWORD(text.size() * 2), out.data(), n, &n),
              notes::NOERROR);
    out.resize(n);
    return out;
}

std::u16string FromLMBCS(const std::string& lmbcs) {
    // One unit per input byte plus one for a terminator. The written count n is in bytes, so
    // halving it gives the units to keep.
    std::u16string out(lmbcs.size() + 1, u'\0');
    DWORD n = 0;
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs.data(),
                                 DWORD(lmbcs.size()), out.data(), DWORD(out.size() * 2), &n),
              notes::NOERROR);
    out.resize(n / 2);
    return out;
}

// With this deleter the unique_ptr closes the ICU converter on every exit, including an ASSERT
// that returns early.
struct CloseConverter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every assigned BMP character that ICU's LMBCS converter accepts strictly
// comes back as itself.
TEST(PlatformTranslate, LMBCSRoundTripsEveryRepresentableBMPCharacter) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, CloseConverter> strict(ucnv_open("LMBCS-1", &error));
    ASSERT_TRUE(U_SUCCESS(error));
    // The STOP callback makes ICU fail on characters LMBCS cannot map instead of substituting
    // them. Those characters are skipped, so only representable ones are tested.
    ucnv_setFromUCallBack(strict.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &error);
    std::u16string all;
    std::vector<std::string> mismatches;
    int tested = 0;
    // Starts at 1, leaving out U+0000, and skips surrogates and unassigned code points.
    for (UChar32 c = 1; c <= 0xFFFF; ++c) {
        if (U16_IS_SURROGATE(c) || u_charType(c) == U_UNASSIGNED) {
            continue;
        }
        const char16_t unit = static_cast<char16_t>(c);
        char probe[8];
        error = U_ZERO_ERROR;
        ucnv_fromUChars(strict.get(), probe, sizeof probe, &unit, 1, &error);
        if (U_FAILURE(error)) {
            continue;
        }
        ++tested;
        all.push_back(unit);
        const std::u16string back = FromLMBCS(ToLMBCS(std::u16string(1, unit)));
        // Only the first 20 mismatches are kept, so the failure message stays readable.
        if (back != std::u16string(1, unit) && mismatches.size() < 20) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c));
            mismatches.push_back(hex);
        }
    }
    EXPECT_GT(tested, 60000);  // 62033 with ICU 72: every assigned one
    EXPECT_TRUE(mismatches.empty()) << ::testing::PrintToString(mismatches);
    // The same as one text, longer than any 16-bit length.
    EXPECT_EQ(FromLMBCS(ToLMBCS(all)), all);
}

TEST(PlatformTranslate, SupplementaryCharactersAndZerosSurvive) {
    const std::u16string text = u"a\U0001F600b\0c\u00e9";
    const std::u16string with_zero(text.data(), 7);
    ASSERT_EQ(with_zero.size(), 7u);
    // Comparing every unit shows that neither the surrogate pair nor a zero unit is dropped or
    // taken as the end of the text.
    EXPECT_EQ(FromLMBCS(ToLMBCS(with_zero)), with_zero);
}

TEST(PlatformTranslate, MeasuresAndTerminates) {
    const std::u16string text = u"caf\u00e9 \u65e5\u672c";
    DWORD needed = 0;
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                                 DWORD(text.size() * 2), nullptr, 0, &needed),
              notes::NOERROR);
    // One spare 'X' byte after the measured size shows the call writes exactly needed bytes plus
    // one terminator.
    std::vector<char> out(needed + 1, 'X');
    DWORD written = 0;
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                                 DWORD(text.size() * 2), out.data(), DWORD(out.size()), &written),
              notes::NOERROR);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(out[needed], '\0');
    // Exactly the size: no room for the terminator, nothing written past it.
    std::vector<char> exact(needed + 1, 'X');
    // Given exactly the measured size, the call still succeeds and writes nothing at out[needed].
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                                 DWORD(text.size() * 2), exact.data(), needed, &written),
              notes::NOERROR);
    EXPECT_EQ(exact[needed], 'X');
}

// Cutting at every destination size: the prefix is always whole characters
// and as long as fits.
TEST(PlatformTranslate, TooSmallDestinationCutsOnACharacterBorder) {
    // 1-, 2- and 3-byte LMBCS characters, a C0 control and a surrogate pair.
    const std::u16string text = u"a\u00e9\u65e5\x01\U0001F600\u0416z\u4e2d";
    const std::string full = ToLMBCS(text);
    size_t previous_units = 0;
    // Size 0 only measures. Every size from 1 up to the full length must give a prefix that is
    // whole characters. With a, é and 日 taking 1, 2 and 3 bytes, size 2 holds only "a" (1 + 2 >
    // 2), so written is 1.
    for (DWORD size = 0; size <= full.size(); ++size) {
        std::vector<char> out(size + 1, 'X');
        DWORD written = 0;
        const STATUS status =
            notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, text.data(),
                               DWORD(text.size() * 2), size ? out.data() : nullptr, size, &written);
        if (size == 0) {
            continue;  // measuring
        }
        // Only the full length succeeds. Every shorter size reports ERR_BUFFER_TOO_SMALL while
        // still filling what fits.
        EXPECT_EQ(status, size < full.size() ? notes::ERR_BUFFER_TOO_SMALL : notes::NOERROR);
        ASSERT_LE(written, size);
        EXPECT_EQ(out[size], 'X') << "wrote past the destination";
        const std::string prefix(out.data(), written);
        EXPECT_EQ(full.compare(0, written, prefix), 0);
        const std::u16string back = FromLMBCS(prefix);
        EXPECT_EQ(text.compare(0, back.size(), back), 0) << "size " << size;
        // A lead surrogate at the end would mean a pair was cut in half.
        EXPECT_FALSE(!back.empty() && U16_IS_LEAD(back.back())) << "split pair at " << size;
        // The decoded prefix never shrinks as the size grows, and at the full size it holds every
        // unit of the text.
        EXPECT_GE(back.size(), previous_units);
        previous_units = back.size();
    }
    EXPECT_EQ(previous_units, text.size());
}

TEST(PlatformTranslate, UTF16AndNativeOutputKeepCharactersWhole) {
    const std::string lmbcs = ToLMBCS(u"x\U0001F600");  // 1 unit, then a pair
    char16_t units[3] = {u'Q', u'Q', u'Q'};
    DWORD written = 0;
    // Room for two units: the pair does not fit, only "x" and a terminator.
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, lmbcs.data(),
                                 DWORD(lmbcs.size()), units, 4, &written),
              notes::ERR_BUFFER_TOO_SMALL);
    // 4 bytes hold two UTF-16 units. The pair would need two more after "x", so only "x" and the
    // terminator fit, and written counts the 2 bytes of "x".
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(units[0], u'x');
    EXPECT_EQ(units[1], u'\0');

    const std::string euro = ToLMBCS(u"a\u20ac");  // UTF-8: 1 + 3 bytes
    char native[4] = {'Q', 'Q', 'Q', 'Q'};
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, euro.data(),
                                 DWORD(euro.size()), native, 3, &written),
              notes::ERR_BUFFER_TOO_SMALL);
    // 3 native bytes hold "a" but not the 3-byte euro sign after it, so written is 1 and a
    // terminator follows "a".
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(std::string(native, 2), std::string("a\0", 2));
}

TEST(PlatformTranslate, UTF8ToLMBCSAndBackToNative) {
    const std::string utf8 =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    DWORD n = 0;
    std::vector<char> lmbcs(utf8.size() * 2 + 1);
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), DWORD(utf8.size()),
                                 lmbcs.data(), DWORD(lmbcs.size()), &n),
              notes::NOERROR);
    // The buffer sizes are generous bounds: twice the UTF-8 length for LMBCS, three native bytes
    // per LMBCS byte, plus one byte each for a terminator.
    std::vector<char> native(n * 3 + 1);
    DWORD m = 0;
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), n,
                                 native.data(), DWORD(native.size()), &m),
              notes::NOERROR);
    // Getting the exact UTF-8 back shows that native output is UTF-8 here.
    EXPECT_EQ(std::string(native.data(), m), utf8);
}

TEST(PlatformTranslate, MalformedInputIsSubstitutedNotRefused) {
    // Malformed UTF-8 is replaced, not refused. The status is NOERROR, the leading "a" survives
    // and the valid "(b" still appears.
    const std::string bad_utf8 = "a\xC3(b\xFF";
    std::vector<char> lmbcs(32);
    DWORD n = 0;
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, bad_utf8.data(),
                                 DWORD(bad_utf8.size()), lmbcs.data(), DWORD(lmbcs.size()), &n),
              notes::NOERROR);
    const std::u16string back = FromLMBCS(std::string(lmbcs.data(), n));
    EXPECT_EQ(back.front(), u'a');
    EXPECT_NE(back.find(u"(b"), std::u16string::npos);
}

TEST(PlatformTranslate, RefusesBadParameters) {
    char out[8];
    DWORD n = 0;
    // 99 is not a translation mode the call accepts.
    EXPECT_EQ(notes::OSTranslate(99, "a", 1, out, sizeof out, &n), notes::ERR_BAD_PARAM);
    // Unicode input of 3 bytes is not a whole number of two-byte units.
    EXPECT_EQ(
        notes::OSTranslate(notes::OS_TRANSLATE_UNICODE_TO_LMBCS, "abc", 3, out, sizeof out, &n),
        notes::ERR_BAD_PARAM);
    EXPECT_EQ(
        notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, nullptr, 3, out, sizeof out, &n),
        notes::ERR_BAD_PARAM);
    // A null destination with a nonzero size is refused. Only a null destination with size 0 means
    // measuring.
    EXPECT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, "a", 1, nullptr, 4, &n),
              notes::ERR_BAD_PARAM);
    // A null source with length 0 is an empty text. It succeeds, writes 0 bytes and puts a
    // terminator at out[0].
    EXPECT_EQ(
        notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, nullptr, 0, out, sizeof out, &n),
        notes::NOERROR);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace

namespace {

// The text comparison at each strength: equal, or which sorts first.
TEST(TextCompare, FlagsChooseWhatCounts) {
    using notes::INTL_ACCENT_SENSITIVE;
    using notes::INTL_CASE_SENSITIVE;
    // Each case holds two texts, the strength flags and the expected sign. With no flags, case and
    // accents are ignored, so résumé equals RESUME. With case sensitivity alone, "Sales" sorts
    // after "sales".
    struct Case {
        std::u16string a, b;
        notes::WORD flags;
        int expected;  // sign
    } const cases[] = {
        {u"Sales", u"sales", 0, 0},
        {u"Sales", u"sales", INTL_CASE_SENSITIVE, 1},
        {u"Sales", u"sales", INTL_ACCENT_SENSITIVE, 0},
        {u"r\u00e9sum\u00e9", u"RESUME", 0, 0},
        {u"r\u00e9sum\u00e9", u"resume", INTL_ACCENT_SENSITIVE, 1},
        {u"r\u00e9sum\u00e9", u"R\u00c9SUM\u00c9", INTL_ACCENT_SENSITIVE, 0},
        {u"r\u00e9sum\u00e9", u"Resume", INTL_CASE_SENSITIVE, -1},
        {u"Ann", u"Bob", 0, -1},
        {u"bob", u"Ann", INTL_CASE_SENSITIVE | INTL_ACCENT_SENSITIVE, 1},
        {u"same", u"same", INTL_CASE_SENSITIVE | INTL_ACCENT_SENSITIVE, 0},
        {u"", u"", 0, 0},
        {u"", u"a", 0, -1},
    };
    // Only the sign of IntlTextCompare's result is checked, so the value is reduced to -1, 0 or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const Case& c : cases) {
        // Both texts are converted to LMBCS first, since the comparison takes LMBCS bytes with
        // 16-bit lengths.
        const std::string a = ToLMBCS(c.a), b = ToLMBCS(c.b);
        EXPECT_EQ(sign(notes::IntlTextCompare(a.data(), notes::WORD(a.size()), b.data(),
                                              notes::WORD(b.size()), c.flags)),
                  c.expected)
            << std::string(a) << " / " << b << " flags " << c.flags;
    }
    // A text of length 0 may be null.
    EXPECT_EQ(notes::IntlTextCompare(nullptr, 0, "", 0, 0), 0);
}

}  // namespace
