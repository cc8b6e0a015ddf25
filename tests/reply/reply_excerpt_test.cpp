// The words of a reply marker's line, for people.
#include "reply/reply_excerpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reply/reply_markers.h"

namespace zodo {
namespace {

// Converts the excerpt to UTF-8 so each case can compare it with a narrow literal.
std::string Excerpt(const char16_t* text, std::int32_t position) {
    std::string out;
    ReplyMarkerExcerpt(icu::UnicodeString(text), position).toUTF8String(out);
    return out;
}

TEST(ReplyExcerpt, TheMarkersLineWithoutTagsOrEntities) {
    struct Case {
        const char* name;
        const char16_t* text;
        std::int32_t position;
        const char* words;
    };
    // Each position is where a marker search would report; the expected words have tags dropped,
    // entities decoded and leading breaks and spaces skipped, and end at the line end, a <br> or a
    // closing div, while kNoReplyMarker or a position past the end gives an empty string.
    const std::vector<Case> cases = {
        {"plain line", u"Hi\r\n----- Original Message -----\r\nFrom: Bob", 4,
         "----- Original Message -----"},
        {"html with tags and entities",
         u"<p>Hi</p><div><br>On Mon,&nbsp;Bob &lt;b@x&gt; wrote:<br></div><blockquote>", 9,
         "On Mon, Bob <b@x> wrote:"},
        {"ends at a closing div", u"<div class=q>Le 5 janv. a \u00e9crit :</div>rest", 0,
         "Le 5 janv. a \u00e9crit :"},
        {"line break before the words", u"x\n\n  From: Bob\nTo: Ann", 1, "From: Bob"},
        {"no marker", u"Hello", kNoReplyMarker, ""},
        {"outside the text", u"Hello", 9, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Excerpt(c.text, c.position), c.words) << c.name;
    }
}

TEST(ReplyExcerpt, ALongLineIsCut) {
    const icu::UnicodeString line(std::u16string(500, u'a').c_str());
    // Five hundred letters on one line come back cut to exactly kReplyExcerptLength.
    EXPECT_EQ(ReplyMarkerExcerpt(line, 0).length(), kReplyExcerptLength);
}

}  // namespace
}  // namespace zodo
