// The transfer encoding a rewritten text part declares must carry its
// bytes: 7bit only for 7-bit bytes, no line over 998 bytes without
// quoted-printable or base64.
#include <gtest/gtest.h>

#include <string>

#include "codec/seven_bit.h"
#include "mime/text_encoding.h"

namespace zodo {
namespace {

TEST(EncodeMimeText, FallsBackToQuotedPrintableWhereTheEncodingCannotCarryTheBytes) {
    const std::string line998(998, 'a');
    struct Case {
        const char* name;
        icu::UnicodeString text;
        const char16_t* encoding;
        const char16_t* declared;  // the encoding to declare on return
    } cases[] = {
        {"short 7-bit lines stay 7bit", u"Hello\r\nBob\r\n", u"7bit", u"7bit"},
        // Counted up to the LF, its CR included.
        {"998 bytes before the LF fit", icu::UnicodeString::fromUTF8(line998.substr(1) + "\r\nok"),
         u"7bit", u"7bit"},
        {"999 do not", icu::UnicodeString::fromUTF8(line998 + "\r\nok"), u"7bit",
         u"quoted-printable"},
        {"the CR of a bare CR line counts", icu::UnicodeString::fromUTF8(line998 + "\r"), u"7bit",
         u"quoted-printable"},
        {"a last line without a break", icu::UnicodeString::fromUTF8("ok\n" + line998 + "a"),
         u"8bit", u"quoted-printable"},
        {"8-bit bytes under 7bit", u"Gr\u00fc\u00dfe\r\n", u"7bit", u"quoted-printable"},
        {"8-bit bytes under 8bit", u"Gr\u00fc\u00dfe\r\n", u"8BIT", u"8bit"},
        {"base64 carries anything", icu::UnicodeString::fromUTF8(line998 + "a"), u"base64",
         u"base64"},
    };
    for (const Case& c : cases) {
        icu::UnicodeString encoding(c.encoding);
        std::string out;
        ASSERT_TRUE(EncodeMimeText(c.text, u"UTF-8", encoding, true, out)) << c.name;
        EXPECT_EQ(encoding, icu::UnicodeString(c.declared)) << c.name;
    }
}

TEST(IsSevenBitMailText, EveryByteAndEveryLine) {
    const std::string line998(998, 'a');
    EXPECT_TRUE(IsSevenBitMailText(""));
    EXPECT_TRUE(IsSevenBitMailText(line998 + "\n" + line998));
    EXPECT_FALSE(IsSevenBitMailText(line998 + "a"));
    for (std::size_t at = 0; at < 20; ++at) {  // an 8-bit byte at every place of a word
        std::string text(19, 'x');
        text[at % text.size()] = '\xC3';
        EXPECT_FALSE(IsSevenBitMailText(text)) << at;
        EXPECT_FALSE(codec::IsSevenBit(text)) << at;
    }
}

}  // namespace
}  // namespace zodo
