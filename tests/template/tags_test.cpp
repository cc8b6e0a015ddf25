// The tag syntax: finding tags, recognising commands, reading parameters.
#include <gtest/gtest.h>

#include "template/tags.h"
#include "tests/support/text.h"

namespace zodo {
namespace {

using zodo::test::Utf8;

TEST(GetTags, FindsTheLastOpeningAndTheFirstCloseAfterIt) {
    struct Case {
        const char16_t* text;
        bool found;
        int32_t start, end;
    } cases[] = {
        {u"no tags at all", false, 0, 0},
        {u"a (!field name=X !) b", true, 2, 19},
        {u"(!a !)(!b !)", true, 6, 12},                // rightmost first
        {u"(!outer key=(!inner !) !)", true, 12, 22},  // innermost first
        {u"(!)", true, 0, 3},                          // "!" serves both delimiters
        {u"(!done !) then a lone (!", false, 0, 0},    // a lone opener hides the rest
        {u"only a close !)", false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t start = -1, end = -1;
        EXPECT_EQ(GETTAGS(c.text, start, end), c.found) << Utf8(c.text);
        if (c.found) {
            EXPECT_EQ(start, c.start) << Utf8(c.text);
            EXPECT_EQ(end, c.end) << Utf8(c.text);
        }
    }
}

// After a replacement the search may stop where the replacement ends: an
// opening must fit before `before`, one that reaches it is still found.
TEST(GetTags, AnOpeningMustEndBeforeTheLimit) {
    struct Case {
        int32_t before;
        bool found;
        int32_t start;
    } cases[] = {
        {100, true, 6},  // beyond the text: the whole text
        {8, true, 6},    // "(!" at 6 ends at 8
        {7, true, 0},    // ... not before 7: the one at 0
        {1, false, 0},
    };
    const icu::UnicodeString text(u"(!a !)(!b !)");
    for (const auto& c : cases) {
        int32_t start = -1, end = -1;
        EXPECT_EQ(GETTAGS(text, start, end, c.before), c.found) << c.before;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.before;
        }
    }
}

TEST(GetCommand, TakesTheFirstTableRowFoundAnywhereInTheTag) {
    struct Case {
        const char16_t* tag;
        int command;
    } cases[] = {
        {u"(!field name=Subject !)", kCmdField},
        {u"(!field name=\"!dblookup\" !)", kCmdDbLookup},  // table order, not position
        {u"(!formula text=\"1\" !)", kCmdFormula},         // not taken for "!format"
        {u"(!format!)", kCmdFormat},
        {u"(!crlf!)", kCmdCrlf},
        {u"(!md5hash hashstring=abc !)", kCmdMd5Hash},
        {u"(!FIELD name=X !)", kCmdNone},  // case-sensitive
        {u"(!time!)", kCmdNone},           // never recognised
        {u"(!MyCommand!)", kCmdNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GETCOMMAND(c.tag), c.command) << Utf8(c.tag);
    }
}

TEST(GetNamedParam, ReadsQuotedAndUnquotedValues) {
    struct Case {
        const char16_t* name;
        const char16_t* tag;
        bool found;
        const char* value;
    } cases[] = {
        {u"name=", u"(!field name=Subject !)", true, "Subject"},
        {u"NAME=", u"(!field Name=Subject !)", true, "Subject"},  // name without case
        {u"key=", u"(!x key=Sales;rest !)", true, "Sales"},
        {u"key=", u"(!x key=a\r\nb !)", true, "a"},
        {u"name=", u"(!field name=Subject!)", false, ""},  // "!)" does not end a value
        {u"name=", u"(!field name=\"Subject\"!)", true, "Subject"},
        {u"name=", u"(!field name=\"Two words\" !)", true, "Two words"},
        {u"name=", u"(!x name=\"say \\\"hi\\\"\" !)", true, "say \\\"hi\\\""},  // backslash kept
        {u"name=", u"(!x name=\"open !)", false, ""},                           // no end quote
        {u"name=", u"(!x name=\"\" !)", false, ""},  // empty counts as absent
        {u"name=", u"(!x other=1 !)", false, ""},
        {u"name=", u"(!x username=ann !)", true, "ann"},  // plain substring match
        {u"name=", u"(!x name= y !)", true, " y"},        // first character never ends it
        {u"name=", u"(!x name=", false, ""},
        // Letters beyond ASCII match in either case, a letter outside the
        // basic plane included; a lone surrogate is only itself.
        {u"\u00e9t\u00e9=", u"(!x \u00c9T\u00c9=Summer !)", true, "Summer"},
        {u"\U00010428k=", u"(!x \U00010400K=deseret !)", true, "deseret"},
        {u"\xD801k=", u"(!x \xD801K=lone !)", true, "lone"},
    };
    for (const auto& c : cases) {
        icu::UnicodeString value(u"unchanged");
        EXPECT_EQ(GETNAMEDPARAM(c.name, c.tag, value), c.found) << Utf8(c.tag);
        if (c.found) {
            EXPECT_EQ(Utf8(value), c.value) << Utf8(c.tag);
        }
    }
}

TEST(GetNamedParam, KeepsTheValueWhereLowerCasingChangesLengths) {
    // U+0130 lower-cases to two code units in full case mapping; the value
    // must still be cut from the right place of the original text.
    icu::UnicodeString value;
    ASSERT_TRUE(GETNAMEDPARAM(u"key=", u"(!x \u0130\u0130 key=Value !)", value));
    EXPECT_EQ(Utf8(value), "Value");
}

TEST(GetListSeperator, LineBreakOrUnescapedText) {
    struct Case {
        const char16_t* in;
        OutputFormat format;
        const char16_t* out;
    } cases[] = {
        {u"crlf", kOutputPlainText, u"\r\n"},
        {u"crlf", kOutputRichText, u"\r\n"},
        {u"crlf", kOutputHtml, u"<br>"},
        {u"xcrlfx", kOutputValue, u""},
        {u"\\t", kOutputHtml, u"\t"},
        {u", ", kOutputHtml, u", "},
        {u"\\u00e9", kOutputPlainText, u"\u00e9"},
    };
    for (const auto& c : cases) {
        icu::UnicodeString separator(c.in);
        GetListSeperator(separator, c.format);
        EXPECT_EQ(separator, icu::UnicodeString(c.out)) << Utf8(c.in);
    }
}

}  // namespace
}  // namespace zodo
