// LMBCS and UTF-8 into Unicode in pieces, CONVERTNULLSTOCRLF, and the
// DSUnicodeString byte forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/ds_unicode_string.h"
#include "base/unicode_conversion.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace {

using zodo::DSUnicodeString;
using zodo::kTranslateChunk;

// Builds `times` copies of `unit` by appending them one after another. A zero or negative count
// leaves the string empty.
icu::UnicodeString Repeat(const icu::UnicodeString& unit, int times) {
    icu::UnicodeString s;
    for (int i = 0; i < times; ++i) {
        s += unit;
    }
    return s;
}

// A multi-byte character placed across the piece border, at each offset it
// can straddle it by.
TEST(UTF8ToUnicode, NeverCutsACharacterAtAPieceBorder) {
    // Each pass places one multi-byte character so that it straddles the piece border. `width`
    // comes from strlen, so it is the character's byte count.
    for (const char* character : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
        const size_t width = std::strlen(character);
        // The prefix of kTranslateChunk - shift bytes makes the character start `shift` bytes
        // before the border. With width 3 and shift 2, two bytes lie before the border and one
        // after. Shift stays below width, because shift equal to width would put the whole
        // character before the border.
        for (size_t shift = 1; shift < width; ++shift) {
            std::string utf8(kTranslateChunk - shift, 'a');
            utf8 += character;
            // The second copy follows more than a full piece of filler. It starts 10 + width -
            // shift bytes past the second border (11 for width 2, shift 1), so it is checked whole
            // inside a later piece.
            utf8 += std::string(kTranslateChunk + 10, 'b');
            utf8 += character;
            icu::UnicodeString out;
            ASSERT_TRUE(zodo::UTF8ToUnicode(out, utf8.data(), utf8.size()));
            // ICU decodes the whole buffer in one go, so any character broken at a border shows up
            // as a difference from this value.
            EXPECT_EQ(out, icu::UnicodeString::fromUTF8(utf8))
                << "width " << width << " shift " << shift;
        }
    }
}

TEST(LMBCSToUnicode, NeverCutsACharacterAtAPieceBorder) {
    // Characters of one, two and three LMBCS bytes, repeated past several
    // pieces so that every alignment against the border occurs.
    const icu::UnicodeString text =
        Repeat(icu::UnicodeString(u"a\u00e9\u65e5\u0416\U0001F600"), 9000);
    DSUnicodeString source(text);
    const char* lmbcs = source.getLMBCSString();
    // 9000 repeats of five characters must give more than three pieces of LMBCS bytes, so the text
    // crosses several borders at many alignments.
    ASSERT_GT(std::strlen(lmbcs), 3 * kTranslateChunk);
    icu::UnicodeString out;
    ASSERT_TRUE(zodo::LMBCSToUnicode(out, lmbcs, std::strlen(lmbcs)));
    // The text goes to LMBCS through DSUnicodeString and back through LMBCSToUnicode, so a split
    // character would change the round trip.
    EXPECT_EQ(out, text);
}

TEST(LMBCSToUnicode, TextEndsAtItsFirstNul) {
    const char bytes[] = "abc\0def";
    icu::UnicodeString out(u"old");
    // sizeof bytes - 1 drops the literal's terminator, so the seven bytes passed reach past the
    // inner NUL. Only "abc" still results, and the earlier "old" is replaced, not appended to.
    ASSERT_TRUE(zodo::LMBCSToUnicode(out, bytes, sizeof bytes - 1));
    EXPECT_EQ(out, icu::UnicodeString(u"abc"));
    ASSERT_TRUE(zodo::UTF8ToUnicode(out, bytes, sizeof bytes - 1));
    EXPECT_EQ(out, icu::UnicodeString(u"abc"));
    // A null pointer with zero length succeeds and empties `out`.
    ASSERT_TRUE(zodo::LMBCSToUnicode(out, nullptr, 0));
    EXPECT_TRUE(out.isEmpty());
}

// Texts of printable ASCII, tabs and line ends take a short way round the
// platform's translation: it must give what the translation gives.
TEST(LMBCSToUnicode, PlainAsciiAsThePlatformTranslatesIt) {
    // The set is tab, CR, LF and the 95 bytes from 0x20 to 0x7E, 98 characters in all.
    std::string plain = "\t\r\n";
    for (char c = 0x20; c <= 0x7E; ++c) {
        plain += c;
    }
    notes::DWORD written = 0;
    std::string lmbcs(2 * plain.size() + 1, '\0');
    ASSERT_EQ(notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, plain.data(),
                                 static_cast<notes::DWORD>(plain.size()), lmbcs.data(),
                                 static_cast<notes::DWORD>(lmbcs.size()), &written),
              notes::NOERROR);
    // The platform keeps these bytes unchanged in LMBCS. That is why the same `plain` bytes are
    // then handed to the LMBCS-to-Unicode translation.
    EXPECT_EQ(lmbcs.substr(0, written), plain) << "UTF-8 to LMBCS";
    // The size given to OSTranslate is in bytes, so `written` comes back in bytes and is divided
    // by sizeof(char16_t) to count units.
    std::u16string units(plain.size() + 1, u'\0');
    ASSERT_EQ(
        notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_UNICODE, plain.data(),
                           static_cast<notes::DWORD>(plain.size()), units.data(),
                           static_cast<notes::DWORD>(units.size() * sizeof(char16_t)), &written),
        notes::NOERROR);
    const icu::UnicodeString platform(units.data(),
                                      static_cast<int32_t>(written / sizeof(char16_t)));
    icu::UnicodeString out;
    ASSERT_TRUE(zodo::LMBCSToUnicode(out, plain.data(), plain.size()));
    EXPECT_EQ(out, platform);
    // These bytes read the same as UTF-8, so the UTF-8 converter must match the platform's result
    // too.
    ASSERT_TRUE(zodo::UTF8ToUnicode(out, plain.data(), plain.size()));
    EXPECT_EQ(out, platform);
    // One byte outside the set sends the whole text the long way.
    const std::string mixed = plain + "\x01\x82" + plain;
    ASSERT_TRUE(zodo::LMBCSToUnicode(out, mixed.data(), mixed.size()));
    // 2 * 98 + 1 = 197 units: the two copies of the set plus one unit for the two added bytes, so
    // only the length is checked.
    EXPECT_EQ(out.length(), 2 * platform.length() + 1);
}

TEST(CONVERTNULLSTOCRLF, TurnsNulsIntoLineBreaks) {
    const char input[] = {'a', '\0', 'b', '\0'};
    char out[9];
    std::memset(out, 'X', sizeof out);
    // Each NUL becomes CR LF, giving 6 bytes for 'a', NUL, 'b', NUL. The last two of the 8 bytes
    // given are zeroed, and out[8], outside that size, keeps its 'X'.
    EXPECT_EQ(zodo::CONVERTNULLSTOCRLF(input, 4, out, 8), 6u);
    EXPECT_EQ(std::string(out, 8), std::string("a\r\nb\r\n\0\0", 8));
    EXPECT_EQ(out[8], 'X');
    // Fewer than two bytes per input byte: refused, output untouched.
    char small[7];
    std::memset(small, 'X', sizeof small);
    // Seven bytes is less than 2 * 4, so the call returns 0 before writing anything.
    EXPECT_EQ(zodo::CONVERTNULLSTOCRLF(input, 4, small, sizeof small), 0u);
    EXPECT_EQ(small[0], 'X');
}

TEST(DSUnicodeString, ProducesEachByteForm) {
    DSUnicodeString s(u"Gr\u00fc\u00dfe \u65e5\u672c");
    EXPECT_STREQ(s.getNativeString(),
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_STREQ(s.getStringInCharset("ISO-8859-1"),
                 "Gr\xFC\xDF"
                 "e \x1A\x1A");
    // The LMBCS bytes are copied into a std::string before being set into `back`, and the round
    // trip must give an equal string.
    const std::string lmbcs = s.getLMBCSString();
    DSUnicodeString back;
    back.setLMBCSString(lmbcs.c_str());
    EXPECT_EQ(back, s);
}

TEST(DSUnicodeString, EachGetterReplacesOnlyItsOwnBuffer) {
    DSUnicodeString s(u"caf\u00e9");
    const char* lmbcs = s.getLMBCSString();
    const std::string lmbcs_copy = lmbcs;
    const char* native = s.getNativeString();
    const char* latin1 = s.getStringInCharset("ISO-8859-1");
    // The LMBCS pointer, read after two more conversions, still holds its text.
    EXPECT_EQ(std::string(lmbcs), lmbcs_copy);
    EXPECT_STREQ(native, "caf\xC3\xA9");
    EXPECT_STREQ(latin1, "caf\xE9");
    // Copies carry the text, not the buffers.
    DSUnicodeString copy(s);
    EXPECT_EQ(copy, s);
    EXPECT_STREQ(copy.getNativeString(), "caf\xC3\xA9");
    // The copy converts into a buffer of its own: equal text at a different address.
    EXPECT_NE(copy.getNativeString(), s.getNativeString());
    DSUnicodeString moved(std::move(copy));
    EXPECT_EQ(moved, s);
    EXPECT_STREQ(moved.getNativeString(), "caf\xC3\xA9");
}

TEST(DSUnicodeString, FailureGivesTheFallbackText) {
    DSUnicodeString s(u"text");
    // An unknown charset gives the fallback text rather than a null pointer.
    EXPECT_STREQ(s.getStringInCharset("no-such-charset"), "ERROR Converting");
    // Zero bytes cannot be handed out as a terminated text.
    EXPECT_STREQ(s.getStringInCharset("UTF-16LE"), "ERROR Converting");
    EXPECT_STREQ(s.getStringInCharset(""), "text");
}

TEST(DSUnicodeString, LongTextsBeyondSixteenBitLengths) {
    // 40000 repeats of three characters give 120000 units, more than a 16-bit length can count.
    // This is checked for both the LMBCS round trip and the native form compared with ICU's UTF-8.
    const icu::UnicodeString text = Repeat(icu::UnicodeString(u"\u00e9\u65e5x"), 40000);
    DSUnicodeString s(text);
    DSUnicodeString back;
    back.setLMBCSString(s.getLMBCSString());
    EXPECT_EQ(back, text);
    std::string utf8;
    text.toUTF8String(utf8);
    EXPECT_EQ(std::string(s.getNativeString()), utf8);
}

}  // namespace
