// The one-pass marker search against the search of one marker after the
// other, over many texts made of markers, their beginnings and their
// pieces, words, line breaks, "<br>"s and surrogate halves.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/log_switches.h"
#include "reply/reply_markers.h"

namespace {

using zodo::FindReplyMarker;
using zodo::FindReplyMarkerOneByOne;
using zodo::ReplyMarkerLists;

// Pieces the texts are made of: whole markers, cut markers (a prefix that
// must not match), reply-header words in every language, and text that
// stands between them.
std::vector<std::u16string> Pieces() {
    // Joining random pieces can build a marker across piece boundaries or break one. For example,
    // "\xD83D" followed by "\xDE00" forms the same surrogate pair as the last piece, and "----- "
    // followed by "Forwarded by" spells a forward line that no single piece holds.
    std::vector<std::u16string> pieces = {
        u"Hello there. ",
        u"\r\n",
        u"\n",
        u"<br>",
        u"<BR>",
        u"<div><br>",
        u"<p>",
        u" ",
        u"wrote:",
        u"at",
        u" at ",
        u"Only ",
        u"On ",
        u"On Mon, 5 Jan 2026 ",
        u"Den ",
        u"kl",
        u"skrev",
        u"Le ",
        u"\u00e0",
        u"\u00e9crit",
        u"Am ",
        u"um",
        u"schrieb",
        u"Il giorno ",
        u"alle",
        u"scritto",
        u"----- ",
        u"-----",
        u"Forwarded by",
        u"Weitergeleitet von",
        u"----- Original Message",
        u"----- Original",
        u"\r\n\r\nFrom:  ",
        u"\r\n\r\nFrom: ",
        u"<br>\r\n<br>\r\n<br>\r\n<table width=100%>",
        u"<br>\r\n<br>\r\n<br>\r\n",
        u"<br><font size=1 color=#800080 face=\"sans-serif\">----- ",
        u"<br><font size=3D1 color=3D#800080 face=3D\"sans-serif\">----- ",
        u"<FONT color=#990099>-----",
        u"<FONT color=#990099>",
        u"<div class=MsoNormal align=center style='text-align:center'><font size=3",
        u"<div class=MsoNormal align=center style='text-align:center'>",
        u"<hr><font size=\"2\"><p><b>&nbsp; ",
        u"Begin forwarded message:",
        u"Begin forwarded message:<br>",
        u"Anfang der weitergeleiteten",
        u"<img width=\"16\" height=\"16\" src=\"",
        u"border=\"0\" alt=\"Inactive hide details",
        u"My marker",
        u"Sent|from|phone",
        u"Sent ",
        u"from",
        u"phone",
        u"\xD83D",  // a lead surrogate on its own
        u"\xDE00",  // a trail surrogate on its own
        u"\xD83D\xDE00",
    };
    return pieces;
}

TEST(FindReplyMarkerOnePass, SameAsOneMarkerAfterTheOther) {
    // Keeps the caller's debug setting so it can be written back once the rounds are over, leaving
    // the switches as the other tests expect them.
    zodo::LogSwitches& switches = zodo::GetLogSwitches();
    const notes::WORD debug = switches.debug;
    switches.debug = 0;  // the one-pass search runs only with the debug log off
    ASSERT_FALSE(zodo::IsDebugLogOn());

    // The default lists form one configuration; the administrator lists add odd entries on
    // purpose.
    ReplyMarkerLists none;
    ReplyMarkerLists administrator;
    // The second and third literals sit side by side and join into one string. This list therefore
    // has four entries: a plain marker, an empty one, one opening with a lone trail surrogate and
    // one ending in a lone lead surrogate.
    administrator.forwardReplyStrings = {u"My marker", u"",
                                         u"\xDE00"
                                         u"x",
                                         u"y\xD83D"};
    // These are iPhone entries with a leading bar, with no bar, with an empty last part and with a
    // lone surrogate, so both searches must treat malformed entries alike.
    administrator.iphoneReplyStrings = {u"Sent|from|phone", u"|bad|entry", u"no bars",
                                        u"Sent|from|", u"\xDE00|x|y"};
    const std::vector<std::u16string> pieces = Pieces();
    // A fixed seed gives the same texts on every run, so a reported difference can be replayed.
    std::mt19937 random(20261213);
    // Both bounds are inclusive, so every piece, the last one included, can be picked.
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // A count of zero gives the empty text, so that case is compared too.
    std::uniform_int_distribution<int> count(0, 40);
    int differences = 0;
    // Stops after ten differences so one bug does not fill the log with thousands of failures.
    for (int round = 0; round < 6000 && differences < 10; ++round) {
        std::u16string built;
        const int n = count(random);
        for (int i = 0; i < n; ++i) {
            built += pieces[pick(random)];
        }
        // The UTF-16 units are passed on as they are, lone surrogates included.
        const icu::UnicodeString text(built.data(), static_cast<std::int32_t>(built.size()));
        // Each text is checked under two configurations and three form names, six comparisons in
        // all; the empty form name is one of them.
        for (const ReplyMarkerLists* lists : {&none, &administrator}) {
            for (const char16_t* form : {u"Memo", u"Reply", u""}) {
                const icu::UnicodeString formName(form);
                const std::int32_t fast = FindReplyMarker(*lists, formName, text);
                const std::int32_t reference = FindReplyMarkerOneByOne(*lists, formName, text);
                if (fast != reference) {
                    ++differences;
                    std::string shown;
                    // The UTF-8 copy serves only the failure message; the comparison above used
                    // the UTF-16 text.
                    text.toUTF8String(shown);
                    ADD_FAILURE() << "one pass " << fast << ", one by one " << reference
                                  << ", form \"" << formName.length() << "\", administrator lists "
                                  << (lists == &administrator) << ", text:\n"
                                  << shown;
                }
            }
        }
    }
    // Writes the saved setting back for the tests that follow.
    switches.debug = debug;
}

}  // namespace
