// The Translate family: charsets, transfer encodings, strictness and the
// size rules of the output buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log_switches.h"
#include "base/task_state.h"
#include "base/translate.h"
#include "codec/base64.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace T = zodo::Translate;

// The result is read up to the first zero byte, so the call's terminator ends it. The 'X' fill
// means no stale zero byte can stand in for one. A false return becomes "<failed>".
std::string Encode(const icu::UnicodeString& text, const char* charset, const char* encoding,
                   bool strict = false, size_t size = 4096) {
    std::vector<char> out(size, 'X');
    if (!T::ConvertToCharset(text, charset, encoding, out.data(), out.size(), strict)) {
        return "<failed>";
    }
    return out.data();
}

// A failed decode fails the test, and the empty string is returned.
icu::UnicodeString Decode(const std::string& bytes, const char* charset) {
    icu::UnicodeString out;
    EXPECT_TRUE(T::ConvertUnencodedDataToUnicode(charset, out, bytes.data(), bytes.size()));
    return out;
}

TEST(ConvertToCharset, GB2312IsHandledAsGB18030) {
    // U+20AC and U+4E02 are outside GB2312 but in GB18030.
    const icu::UnicodeString text(u"\u4e2d\u6587 \u20ac\u4e02");
    // Strict, so the case fails if the euro or U+4E02 were substituted instead of mapped.
    const std::string bytes = Encode(text, "GB2312", "", /*strict=*/true);
    EXPECT_EQ(bytes, Encode(text, "GB18030", "", true));
    EXPECT_NE(bytes, "<failed>");
    // Decoding under the GB2312 name must also go through GB18030, or the two characters outside
    // GB2312 would not come back.
    EXPECT_EQ(Decode(bytes, "GB2312"), text);
    // Only the exact name is redirected.
    EXPECT_EQ(Encode(text, "gb2312", "", true), "<failed>");
}

TEST(ConvertToCharset, StrictFailsWhereSubstitutionWouldApply) {
    const icu::UnicodeString text(u"na\u00efve");
    EXPECT_EQ(Encode(text, "us-ascii", "", /*strict=*/true), "<failed>");
    // Lenient conversion keeps the length: "naïve" becomes five bytes with one substitute in place
    // of ï.
    const std::string substituted = Encode(text, "us-ascii", "", /*strict=*/false);
    ASSERT_EQ(substituted.size(), 5u);
    EXPECT_EQ(substituted.substr(0, 2), "na");
    EXPECT_EQ(substituted.substr(3), "ve");
    EXPECT_NE(substituted[2], '\xEF');
    // An empty charset is US-ASCII.
    EXPECT_EQ(Encode(text, "", "", true), "<failed>");
    // A null charset and a null encoding are accepted and give the text unchanged.
    EXPECT_EQ(Encode(u"plain", nullptr, nullptr, true), "plain");
}

// A text given in pieces is written as the joined text would be, in
// stateful charsets too (one byte order mark, one shift back to ASCII).
TEST(EncodeText, PiecesGiveTheBytesOfTheJoinedText) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE3\x81\x8A\xE4\xB8\x96\xE8\xA9\xB1\r\nplain line\r\n"
        "\xE2\x82\xAC 10\r\n");
    const std::u16string_view all(text.getBuffer(), static_cast<std::size_t>(text.length()));
    // Cuts are in UTF-16 units. "Grü" is 3 units, and units 3 to 7 are "ße " and the first kana.
    // The empty piece at 7 must add nothing.
    const std::vector<std::u16string_view> pieces = {all.substr(0, 3), all.substr(3, 4),
                                                     all.substr(7, 0), all.substr(7)};
    // ISO-2022-JP, UTF-7 and UTF-16 carry state across pieces, such as shift sequences and the
    // byte order mark, which a naive join of per-piece output would repeat.
    for (const char* charset :
         {"UTF-8", "UTF-16", "ISO-2022-JP", "Shift_JIS", "UTF-7", "GB18030", "windows-1252"}) {
        for (const char* encoding : {"", "quoted-printable", "base64"}) {
            for (const bool strict : {true, false}) {
                std::string whole, joined;
                const bool ok = T::EncodeText(text, charset, encoding, strict, whole);
                // Success and failure must agree between the whole text and the pieces, not only
                // the bytes.
                EXPECT_EQ(T::EncodeText(pieces, charset, encoding, strict, joined), ok)
                    << charset << " " << encoding;
                EXPECT_EQ(joined, whole) << charset << " " << encoding;
            }
        }
    }
}

TEST(ConvertToCharset, TransferEncodingIsFoundCaseSensitively) {
    const icu::UnicodeString text(u"caf\u00e9");
    EXPECT_EQ(Encode(text, "UTF-8", "base64"), "Y2Fmw6k=");
    // The encoding is found inside a longer text, such as a whole header line.
    EXPECT_EQ(Encode(text, "UTF-8", "Content-Transfer-Encoding: base64"), "Y2Fmw6k=");
    // "Base64" does not match, so no transfer encoding is applied and the raw UTF-8 bytes come
    // back.
    EXPECT_EQ(Encode(text, "UTF-8", "Base64"), "caf\xC3\xA9");
    EXPECT_EQ(Encode(text, "UTF-8", "quoted-printable"), "caf=C3=A9");
    // The quoted-printable escape shows the charset's bytes: é is =C3=A9 in UTF-8 and =E9 in
    // ISO-8859-1.
    EXPECT_EQ(Encode(text, "ISO-8859-1", "quoted-printable"), "caf=E9");
}

TEST(ConvertToCharset, ResultMustFitBelowTheOutputSize) {
    const icu::UnicodeString text(u"abcd");
    // Room for the terminator is required: "abcd" needs a size of 5, and its 8-character base64
    // form needs 9.
    EXPECT_EQ(Encode(text, "UTF-8", "", false, 4), "<failed>");
    EXPECT_EQ(Encode(text, "UTF-8", "", false, 5), "abcd");
    EXPECT_EQ(Encode(text, "UTF-8", "base64", false, 8), "<failed>");
    EXPECT_EQ(Encode(text, "UTF-8", "base64", false, 9), "YWJjZA==");
    // Quoted-printable of plain ASCII adds nothing, so its limit is the same as with no encoding.
    EXPECT_EQ(Encode(text, "UTF-8", "quoted-printable", false, 4), "<failed>");
    EXPECT_EQ(Encode(text, "UTF-8", "quoted-printable", false, 5), "abcd");
}

TEST(ConvertToCharset, ZeroBytesNeedATransferEncoding) {
    const icu::UnicodeString text(u"hi\u00e9");
    // UTF-16LE of "hi" contains zero bytes, which a terminated output cannot carry, so only a
    // transfer encoding lets it through.
    EXPECT_EQ(Encode(text, "UTF-16LE", ""), "<failed>");
    const std::string b64 = Encode(text, "UTF-16LE", "base64");
    ASSERT_NE(b64, "<failed>");
    // Decoding the base64 and reading it as UTF-16LE must give back the text.
    EXPECT_EQ(Decode(codec::Base64DecodeLenient(b64), "UTF-16LE"), text);
}

TEST(ConvertToCharset, UnknownCharsetFails) {
    EXPECT_EQ(Encode(u"x", "no-such-charset", "base64"), "<failed>");
    icu::UnicodeString out(u"kept");
    // A failed decode leaves `out` as it was.
    EXPECT_FALSE(T::ConvertUnencodedDataToUnicode("no-such-charset", out, "x", 1));
    EXPECT_EQ(out, icu::UnicodeString(u"kept"));
}

TEST(Translate, UndoesTheTransferEncodingAndCharsetOfTheHeader) {
    struct Case {
        const char* name;
        const char16_t* header;
        const char16_t* content;
        const char16_t* expected;
    };
    // The cases cover a quoted and an unquoted charset, a soft line break "=\r\n" that is removed,
    // base64 with CRLF inside, and a header with no encoding, whose content is left as is.
    const Case cases[] = {
        {"base64 utf-8",
         u"Content-Type: text/plain; charset=\"utf-8\"\r\n"
         u"Content-Transfer-Encoding: base64\r\n",
         u"Y2Fm\r\nw6k=", u"caf\u00e9"},
        {"qp latin-1, unquoted charset at the end",
         u"Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/plain; "
         u"charset=iso-8859-1",
         u"caf=E9=\r\n!", u"caf\u00e9!"},
        {"gb2312 base64", u"text/plain; charset=GB2312; base64", u"1tDOxA==", u"\u4e2d\u6587"},
        {"no encoding, no charset: ASCII", u"Content-Type: text/plain", u"a=41", u"a=41"},
        {"encoding word with a capital is still found when it contains base64",
         u"charset=us-ascii; Content-Transfer-Encoding: base64", u"QUJD", u"ABC"},
    };
    for (const auto& c : cases) {
        icu::UnicodeString text(c.content);
        ASSERT_TRUE(T::Translate(text, icu::UnicodeString(c.header))) << c.name;
        EXPECT_EQ(text, icu::UnicodeString(c.expected)) << c.name;
    }
    icu::UnicodeString text(u"unchanged");
    // An unknown charset fails, and the text stays unchanged.
    EXPECT_FALSE(T::Translate(text, icu::UnicodeString(u"charset=no-such-charset")));
    EXPECT_EQ(text, icu::UnicodeString(u"unchanged"));
}

TEST(Translate, ReadsTheCharsetParameter) {
    // The parameter name matches in any case, quotes are removed, and the value ends at ';' or at
    // the end of the header.
    EXPECT_EQ(T::HeaderCharset(u"text/plain; CHARSET=\"ISO-8859-15\"; format=flowed"),
              "ISO-8859-15");
    EXPECT_EQ(T::HeaderCharset(u"text/plain; charset=utf-8;format=flowed"), "utf-8");
    EXPECT_EQ(T::HeaderCharset(u"text/plain; charset=utf-8"), "utf-8");
    EXPECT_EQ(T::HeaderCharset(u"text/plain"), "");
    // Empty quotes and an unclosed quote both give the empty charset.
    EXPECT_EQ(T::HeaderCharset(u"text/plain; charset=\"\""), "");
    EXPECT_EQ(T::HeaderCharset(u"text/plain; charset=\"utf-8"), "");
}

TEST(ConvertToBinary, DecodesIntoAZeroedBuffer) {
    std::vector<char> out(8, 'X');
    EXPECT_EQ(
        T::ConvertToBinary(u"Content-Transfer-Encoding: base64", "AAEC", 4, out.data(), out.size()),
        3u);
    EXPECT_EQ(std::string(out.data(), 4), std::string("\0\1\2\0", 4));
    EXPECT_EQ(T::ConvertToBinary(u"quoted-printable", "=FF=00", 6, out.data(), out.size()), 2u);
    EXPECT_EQ(std::string(out.data(), 2), std::string("\xFF\0", 2));
    // "8bit" is no decoding transfer encoding, so the result is 0 bytes.
    EXPECT_EQ(T::ConvertToBinary(u"8bit", "abc", 3, out.data(), out.size()), 0u);
    // Does not fit: nothing is cut silently.
    EXPECT_EQ(T::ConvertToBinary(u"base64", "QUJDREVGR0hJ", 12, out.data(), out.size()), 0u);
    // The buffer is zeroed even on this failure.
    EXPECT_EQ(out[0], '\0');
}

TEST(ConvertToOutputFormat, ConvertsIntoTheHeaderCharset) {
    char out[16];
    ASSERT_TRUE(T::ConvertToOutputFormat(u"caf\u00e9", u"charset=\"ISO-8859-1\"", out, sizeof out));
    EXPECT_STREQ(out, "caf\xE9");
    // "café" in ISO-8859-1 is 4 bytes, and with the terminator it does not fit in 4.
    EXPECT_FALSE(T::ConvertToOutputFormat(u"caf\u00e9", u"charset=\"ISO-8859-1\"", out, 4));
    EXPECT_FALSE(T::ConvertToOutputFormat(u"x", u"charset=bogus-set", out, sizeof out));
}

TEST(UTF8Forms, RoundTripAndRefuseShortBuffers) {
    const std::string utf8 = "\xE6\x97\xA5 \xF0\x9F\x98\x80";
    icu::UnicodeString text;
    ASSERT_TRUE(T::ConvertFromUTF8(text, utf8.data(), utf8.size()));
    EXPECT_EQ(text, icu::UnicodeString::fromUTF8(utf8));
    char out[16];
    ASSERT_TRUE(T::ConvertToCharset(text, out, sizeof out));
    EXPECT_EQ(std::string(out), utf8);
    // 日, a space and 😀 take 3 + 1 + 4 = 8 bytes in UTF-8, one short with the terminator. The
    // failure must leave the old content.
    char small[8] = "kept";
    EXPECT_FALSE(T::ConvertToCharset(text, small, sizeof small));
    EXPECT_STREQ(small, "kept");
}

}  // namespace

namespace {

// The failure reports and their levels, as the console shows them.
class TranslateLogTest : public testing::Test {
  protected:
    // Marked initialised so that the failure messages reach the console.
    void SetUp() override { zodo::SetNotInitialised(false); }
    void TearDown() override {
        zodo::SetNotInitialised(true);
        zodo::SetLogLevel(0);
    }
    zodo::test::ScratchDir scratch_{"translate-log"};
};

TEST_F(TranslateLogTest, FailuresAreReportedWithTheirTextsAndLevels) {
    char out[8];
    zodo::SetLogLevel(0);
    testing::internal::CaptureStdout();
    // At level 0 only these two failures print: the unknown charset, and the 12-character base64
    // of "abcdefgh", which cannot fit in 8 bytes. The lenient us-ascii call substitutes and
    // succeeds, so it prints nothing.
    T::ConvertToCharset(u"x", "no-such-charset", "", out, sizeof out, false);
    T::ConvertToCharset(u"abcdefgh", "UTF-8", "base64", out, sizeof out, false);
    // A strict failure is the caller's to handle: traced at level 0 only.
    T::ConvertToCharset(u"\u00e9", "us-ascii", "", out, sizeof out, true);
    T::ConvertToCharset(u"\u00e9", "us-ascii", "", out, sizeof out, false);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        console,
        "Dori Varazeded: ConvertToCharset-Failed to Open Converter:4\n"
        "Dori Varazeded: ConvertToCharset-base64-encoded buffer to small for encoded text:\n");

    // With the debug switch on at level 2, the strict failure traced at level 0 becomes visible.
    zodo::SetLogLevel(2);
    testing::internal::CaptureStdout();
    T::ConvertToCharset(u"\u00e9", "us-ascii", "", out, sizeof out, true);
    console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Dori Varazeded: ConvertToCharset-Failed to convert to the "
                           "charset(withcheck):10\n"),
              std::string::npos)
        << console;
}

}  // namespace
