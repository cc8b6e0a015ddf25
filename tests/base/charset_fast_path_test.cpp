// The conversions done without a converter must give what ICU's converter
// gives, strictness included: each case is run both ways.
#include <gtest/gtest.h>

#include <unicode/ucnv.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/charset_converter.h"
#include "base/charset_fast_path.h"

namespace zodo {
namespace {

// What the converter reads, strictly; nullopt when it refuses the bytes.
std::optional<icu::UnicodeString> ConverterReads(const char* charset, const std::string& bytes) {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    // A charset ICU cannot open fails the test, but the function goes on.
    EXPECT_TRUE(converter) << charset;
    // Cleared so that the callback call starts from a success code, whatever the open left in it.
    error = U_ZERO_ERROR;
    // The stop callback makes illegal or unmappable bytes an error rather than a substitute
    // character, which is what makes this read strict.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &error);
    // ICU reports a conversion failure through `error`, and the function then returns nullopt.
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(),
                            error);
    if (U_FAILURE(error)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ConverterWrites(const char* charset, const icu::UnicodeString& text,
                                           bool strict) {
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    // When not strict, the converter keeps its default substitution, so unmappable characters are
    // written as its substitute.
    if (strict) {
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &error);
    }
    // Four bytes per UTF-16 unit plus four more: 10 units get a 44-byte buffer, more than UTF-8 or
    // any single-byte charset here can need.
    std::string bytes(static_cast<std::size_t>(text.length()) * 4 + 4, '\0');
    const int32_t n =
        ucnv_fromUChars(converter.get(), bytes.data(), static_cast<int32_t>(bytes.size()),
                        text.getBuffer(), text.length(), &error);
    if (U_FAILURE(error)) {
        return std::nullopt;
    }
    // `ucnv_fromUChars` returns the written length; the rest of the padded buffer is cut off.
    bytes.resize(static_cast<std::size_t>(n));
    return bytes;
}

// AppendWithoutConverter on a string that already holds something: it is
// appended to, and left as it was when the call declines.
bool Encode(const char* charset, const icu::UnicodeString& text, bool strict, std::string& out) {
    // A non-empty start shows that the call appends instead of overwriting.
    const std::string before = "before|";
    out = before;
    const bool done = AppendWithoutConverter(
        charset, std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())),
        strict, out);
    EXPECT_EQ(out.substr(0, before.size()), before) << charset;
    if (!done) {
        EXPECT_EQ(out, before) << charset;
    }
    // Removes the prefix so that the caller compares only the bytes the call appended.
    out.erase(0, before.size());
    return done;
}

// Long enough that the many-at-a-time loops and their tails both run.
std::string Long(const std::string& middle) {
    return std::string(37, 'a') + middle + std::string(21, 'z');
}

TEST(CharsetFastPath, ReadsAsTheConverterDoes) {
    const std::vector<std::string> inputs = {
        "",
        "plain ASCII\r\n",
        Long("\t<tab> and = and ~"),
        Long("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),  // 2, 3 and 4 bytes
        Long("\xC0\x80"),                                   // overlong
        Long("\xED\xA0\x80"),                               // a surrogate
        Long("\xF4\x90\x80\x80"),                           // above U+10FFFF
        Long("\xE2\x82"),                                   // cut short
        Long("\x80"),                                       // a lone continuation
        Long("\xFF"),
        Long("caf\xE9"),                                   // Latin-1
        "\xEF\xBB\xBF" + Long("after a byte order mark"),  // kept as U+FEFF
        Long("") + "\xF0\x9F\x98",                         // cut short at the end
    };
    // "utf8" checks that the charset name is matched by alias and not only by its exact spelling.
    for (const char* charset : {"UTF-8", "utf8", "us-ascii", "ISO-8859-1", "windows-1252"}) {
        for (const std::string& bytes : inputs) {
            icu::UnicodeString fast;
            const std::optional<icu::UnicodeString> slow = ConverterReads(charset, bytes);
            const bool done = DecodeWithoutConverter(charset, bytes, fast);
            // The fast path may decline anything, but whatever it accepts must equal the
            // converter's strict reading.
            if (done) {
                ASSERT_TRUE(slow.has_value()) << charset << ": read what the converter refuses";
                EXPECT_EQ(fast, *slow) << charset;
            }
            // Declined only where it must be: bytes a UTF-8 reader refuses,
            // or 8-bit bytes in another charset.
            const bool sevenBit =
                std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
            // For UTF-8, the fast path accepts exactly what the converter accepts. For the other
            // charsets, it accepts exactly the all-7-bit inputs. For example, Long("caf\xE9") in
            // ISO-8859-1 is read by the converter, but the fast path must decline it because of
            // the 0xE9 byte.
            EXPECT_EQ(done, IsUtf8(charset) ? slow.has_value() : sevenBit) << charset;
        }
    }
    // Declined where ASCII bytes mean something else, or are not ASCII.
    icu::UnicodeString out;
    // The empty charset name is among those that must be declined.
    for (const char* charset : {"UTF-7", "ISO-2022-JP", "Shift_JIS", "ibm-037", "UTF-16", ""}) {
        EXPECT_FALSE(DecodeWithoutConverter(charset, "plain", out)) << charset;
    }
}

TEST(CharsetFastPath, WritesAsTheConverterDoes) {
    // The lone high and low surrogates are refused by a strict converter, so the strict and
    // lenient runs take different branches.
    const std::vector<icu::UnicodeString> inputs = {
        u"",
        icu::UnicodeString::fromUTF8(Long("plain ASCII\r\n")),
        icu::UnicodeString::fromUTF8(Long("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")),
        icu::UnicodeString(u"lone ") + static_cast<char16_t>(0xD800) + u" surrogate " +
            icu::UnicodeString::fromUTF8(Long("")),
        icu::UnicodeString::fromUTF8(Long("")) + static_cast<char16_t>(0xDC00),
    };
    for (const char* charset : {"UTF-8", "us-ascii", "ISO-8859-1", "windows-1252"}) {
        for (const bool strict : {true, false}) {
            for (const icu::UnicodeString& text : inputs) {
                std::string fast;
                const std::optional<std::string> slow = ConverterWrites(charset, text, strict);
                const bool done = Encode(charset, text, strict, fast);
                if (done) {
                    ASSERT_TRUE(slow.has_value())
                        << charset << ": wrote what the converter refuses";
                    EXPECT_EQ(fast, *slow) << charset << (strict ? " strict" : "");
                } else if (IsUtf8(charset)) {
                    EXPECT_FALSE(slow.has_value()) << "declined what the converter writes";
                }
            }
        }
    }
    std::string out;
    EXPECT_FALSE(Encode("UTF-16", u"plain", true, out));
    // The euro sign has no ISO-8859-1 byte, so the strict write is declined.
    EXPECT_FALSE(Encode("ISO-8859-1", u"\u20AC", true, out));
}

TEST(CharsetFastPath, EveryNamedCharsetOpens) {
    // Each charset named as ASCII-compatible must pass IsAsciiCompatible, open in ICU, and read
    // ASCII up to 0x7F back unchanged.
    for (const std::string_view name : AsciiCompatibleCharsets()) {
        const std::string charset(name);
        ASSERT_TRUE(IsAsciiCompatible(charset)) << charset;
        const std::optional<icu::UnicodeString> read =
            ConverterReads(charset.c_str(), "ASCII ~\x7F");
        ASSERT_TRUE(read.has_value()) << charset;
        EXPECT_EQ(*read, icu::UnicodeString(u"ASCII ~\u007F")) << charset;
    }
}

}  // namespace
}  // namespace zodo
