// Optional segments: which segments are dropped and which lines go with
// them, with a stand-in expansion ("(!x!)" gives "X", "(!e!)" nothing), so
// that only the splitting and the line rules are under test here; the
// engine's own run is in docs/template-language.md's examples.
#include "template/optional_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Expand(const std::string& input, int* calls = nullptr) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(input);
    zodo::ExpandOptionalSegments(
        text,
        [calls](icu::UnicodeString& run) {
            if (calls != nullptr) {
                ++*calls;
            }
            run.findAndReplace(u"(!x!)", u"X");
            run.findAndReplace(u"(!e!)", u"");
            return true;
        },
        [](icu::UnicodeString run) {
            run.findAndReplace(u"(!x!)", u"");
            run.findAndReplace(u"(!e!)", u"");
            return run;
        });
    std::string out;
    text.toUTF8String(out);
    return out;
}

TEST(OptionalSegments, DroppedOrKept) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases{
        {"empty line dropped with its CR LF", "A\r\n{{?M: (!e!)?}}\r\nB", "A\r\nB"},
        {"empty line dropped with its LF", "A\n  {{?M: (!e!)?}}  \nB", "A\nB"},
        {"found line kept", "A\r\n{{?M: (!x!)?}}\r\nB", "A\r\nM: X\r\nB"},
        {"one of two tags found keeps it", "{{?(!e!) and (!x!)?}}", " and X"},
        {"inline segment: only the segment goes", "A {{?M (!e!) - ?}}O (!x!)", "A O X"},
        {"first line", "{{?M: (!e!)?}}\nB", "B"},
        {"last line", "A\n{{?M: (!e!)?}}", "A\n"},
        {"the whole text", "{{?M: (!e!)?}}", ""},
        {"two dropped lines", "A\n{{?1 (!e!)?}}\n{{?2 (!e!)?}}\nB", "A\nB"},
        {"no tags: kept", "{{?plain?}}", "plain"},
        {"no segment", "A (!x!)", "A X"},
        {"unclosed", "A {{? (!x!)", "A {{? X"},
        {"closing marker alone", "A ?}} (!x!)", "A ?}} X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.in), c.out) << c.name;
    }
}

TEST(OptionalSegments, EachRunIsExpandedOnItsOwn) {
    int calls = 0;
    Expand("A (!x!) {{?M (!e!)?}} B", &calls);
    // "A (!x!) ", the segment, its text without tags, " B".
    EXPECT_EQ(calls, 4);
}

}  // namespace
