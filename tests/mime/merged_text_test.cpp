// A merged text kept as pieces must stand for exactly the joined text, in
// its line-break form too: a CR LF may be split between two pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mime/merged_text.h"

namespace zodo {
namespace {

TEST(MergedText, PiecesJoinToTheText) {
    const icu::UnicodeString text(u"Hello,\r\nthe answer.\r\n> quoted\r\n");
    MergedText merged;
    merged.Reset(text);
    merged.AppendText(0, 21);
    merged.Append(u"-- \r\nAnn\r\n");
    merged.AppendText(21, text.length() - 21);
    merged.AppendText(0, 0);  // empty pieces are left out
    merged.Append(u"");
    EXPECT_EQ(merged.Joined(),
              icu::UnicodeString(u"Hello,\r\nthe answer.\r\n-- \r\nAnn\r\n> quoted\r\n"));
    EXPECT_EQ(merged.Pieces().size(), 3u);
}

// Random pieces of texts made of letters, CR and LF, cut anywhere (also
// between the CR and LF of a pair): the line-break form of the pieces is
// the line-break form of the joined text.
TEST(MergedText, CanonicalLineBreaksAsForTheJoinedText) {
    std::mt19937 random(28);
    const char16_t alphabet[] = {u'a', u'\u00e9', u'\r', u'\n', u'\r', u'\n'};
    for (int round = 0; round < 2000; ++round) {
        icu::UnicodeString text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            text.append(alphabet[random() % std::size(alphabet)]);
        }
        MergedText merged;
        merged.Reset(text);
        std::int32_t at = 0;
        while (at < text.length()) {
            const std::int32_t take =
                std::min<std::int32_t>(text.length() - at, static_cast<std::int32_t>(random() % 8));
            if (random() % 3 == 0) {
                icu::UnicodeString own;
                own.append(alphabet[random() % std::size(alphabet)]);
                merged.Append(own);
            }
            merged.AppendText(at, take);
            at += take;
        }
        const icu::UnicodeString joined = merged.Joined();
        const MergedText canonical = merged.WithCanonicalLineBreaks();
        EXPECT_EQ(canonical.Joined(), CanonicalLineBreaks(joined)) << round;
        EXPECT_EQ(canonical.WithCanonicalLineBreaks().Joined(), canonical.Joined()) << round;
    }
}

}  // namespace
}  // namespace zodo
