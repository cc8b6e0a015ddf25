// The forms of base64 and quoted-printable that the add-in writes and reads
// in mail text: the RFC vectors, the line rules and the lenient decoding
// that mail needs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "codec/base64.h"
#include "codec/quoted_printable.h"

namespace {

std::string Base64Encode(std::string_view bytes) {
    return codec::Base64EncodeLines(bytes, 76, false);
}
std::string Base64Decode(std::string_view text) {
    return codec::Base64DecodeLenient(text);
}
std::string QuotedPrintableEncode(std::string_view bytes,
                                  size_t capacity = static_cast<size_t>(-1)) {
    return codec::QuotedPrintableEncodeStrict(bytes, capacity);
}
using codec::QuotedPrintableDecode;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
TEST(Base64, MatchesTheRFCVectors) {
    const Vector vectors[] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64Encode(v.plain), v.encoded) << v.plain;
        EXPECT_EQ(Base64Decode(v.encoded), v.plain) << v.encoded;
    }
}

TEST(Base64, BreaksLinesAfterEverySeventySixCharacters) {
    // 57 bytes: exactly one full line and its CR LF.
    const std::string one_line = Base64Encode(std::string(57, 'x'));
    ASSERT_EQ(one_line.size(), 78u);
    EXPECT_EQ(one_line.substr(76), "\r\n");
    EXPECT_EQ(one_line.find('\r'), 76u);
    // 58 bytes: a full line, CR LF, then a short last line without one.
    const std::string two_lines = Base64Encode(std::string(58, 'x'));
    EXPECT_EQ(two_lines.size(), 78u + 4u);
    EXPECT_EQ(two_lines.substr(76, 2), "\r\n");
    EXPECT_NE(two_lines.back(), '\n');
    // Every line but the last is 76 characters.
    const std::string long_text = Base64Encode(RandomBytes(1000, 1));
    size_t start = 0;
    for (size_t crlf; (crlf = long_text.find("\r\n", start)) != std::string::npos;
         start = crlf + 2) {
        EXPECT_EQ(crlf - start, 76u);
    }
    EXPECT_LE(long_text.size() - start, 76u);
}

TEST(Base64, DecodingSkipsBreaksBlanksAndHighBytes) {
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64Decode(" Zm 9v\tYm\xC3\xA9"
                           "Fy \n"),
              "foobar");
    // An incomplete group at the end is dropped.
    EXPECT_EQ(Base64Decode("Zm9vYmF"), "foo");
    // Padding inside the text ends its own group only.
    EXPECT_EQ(Base64Decode("Zg==Zm8="), "ffo");
}

TEST(Base64, RoundTripsBinaryOfEveryLengthModuloThree) {
    for (size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 114u, 4097u}) {
        const std::string bytes = RandomBytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << n;
    }
}

struct QPCase {
    const char* name;
    std::string plain;
    std::string encoded;
};

TEST(QuotedPrintable, EncodesByTheStrictRules) {
    const QPCase cases[] = {
        {"empty", "", ""},
        {"plain text, closed with a soft break", "abc", "abc=\r\n"},
        {"blank and tab", "a b\tc", "a=20b=09c=\r\n"},
        {"line breaks", "a\r\nb", "a=0D=0Ab=\r\n"},
        {"equals sign", "1=2", "1=3D2=\r\n"},
        {"leading dot", ".hidden", "=2Ehidden=\r\n"},
        {"dot elsewhere", "a.b", "a.b=\r\n"},
        {"high bytes, upper-case hex", "\xE9\xFF", "=E9=FF=\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuotedPrintableEncode(c.plain), c.encoded) << c.name;
        EXPECT_EQ(QuotedPrintableDecode(c.encoded), c.plain) << c.name;
    }
}

TEST(QuotedPrintable, SoftBreaksOncePastSeventyTwo) {
    // 73 literal characters: the break follows the 73rd.
    const std::string encoded = QuotedPrintableEncode(std::string(80, 'a'));
    EXPECT_EQ(encoded, std::string(73, 'a') + "=\r\n" + std::string(7, 'a') + "=\r\n");
    // Escapes count three; no line (with its "=") passes 76 characters, and a
    // dot that opens a line after a soft break is escaped as well.
    const std::string mixed = QuotedPrintableEncode(std::string(25, ' ') + std::string(100, '.'));
    size_t start = 0;
    for (size_t crlf; (crlf = mixed.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
        EXPECT_LE(crlf - start, 76u);
        EXPECT_NE(mixed[start], '.');
    }
    EXPECT_EQ(QuotedPrintableDecode(mixed), std::string(25, ' ') + std::string(100, '.'));
}

TEST(QuotedPrintable, CapacityCutsOnAnEscapeBorder) {
    bool truncated = false;
    const std::string encoded = codec::QuotedPrintableEncodeStrict("a b c d", 8, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_LE(encoded.size(), 8u);
    EXPECT_EQ(encoded, "a=20b");
}

// RFC 2045, section 6.7, rule 5: soft line breaks.
TEST(QuotedPrintable, DecodesSoftBreaksAndBothCases) {
    EXPECT_EQ(QuotedPrintableDecode("Now's the time =\r\nfor all folk to come=\r\n"
                                    " to the aid of their country."),
              "Now's the time for all folk to come to the aid of their country.");
    EXPECT_EQ(QuotedPrintableDecode("a=\nb"), "ab");
    EXPECT_EQ(QuotedPrintableDecode("a= \t\r\nb"), "ab");  // transport padding
    EXPECT_EQ(QuotedPrintableDecode("=e9=E9=3d"), "\xE9\xE9=");
    // Unescaped line breaks and blanks are copied.
    EXPECT_EQ(QuotedPrintableDecode("a b\r\nc"), "a b\r\nc");
}

TEST(QuotedPrintable, KeepsAnEqualsSignThatStartsNoEscape) {
    const QPCase cases[] = {
        {"not hex", "=G1", "=G1"},          {"one hex digit then not", "=4x", "=4x"},
        {"cut at the end", "ab=4", "ab=4"}, {"lone at the end", "ab=", "ab="},
        {"doubled", "==41", "=A"},          {"CR without LF", "a=\rb", "a=\rb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuotedPrintableDecode(c.plain), c.encoded) << c.name;
    }
}

TEST(QuotedPrintable, RoundTripsBinary) {
    for (size_t n : {1u, 72u, 73u, 500u, 5000u}) {
        const std::string bytes = RandomBytes(n, static_cast<unsigned>(n) + 7);
        EXPECT_EQ(QuotedPrintableDecode(QuotedPrintableEncode(bytes)), bytes) << n;
    }
}

}  // namespace
