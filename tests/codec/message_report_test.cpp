// The message report's text form: what the add-in writes is what the host
// reads, whatever the names hold, and a report too long for its item keeps
// its outcome.
#include "codec/message_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using codec::MessageReport;

// Builds a report that fills every field, with names holding a tab and a literal backslash-n and
// one placement's why holding a CR LF, so a round trip has to carry all three through the text
// form.
MessageReport Full() {
    MessageReport r;
    r.outcome = "Processed";
    r.sender = "CN=Ann Lee/OU=Sales/O=Acme";
    r.configurations = {"Customer Facing", "Dis\tclaimer\\n"};
    r.mail = "reply";
    // Each placement's values go in the order configuration, kind, where, part, marker, why,
    // matching the comparison in ExpectSame; the second why is the one with the CR LF.
    r.placements = {{"Customer Facing", "html", "reply-marker", 1, "On Monday, Bob wrote:", ""},
                    {"Dis\tclaimer\\n", "plain", "none", 0, "", "new mail only\r\nreally"}};
    r.rules = {{"Tidy", "Tidy/1", "Subject"}, {"Tidy", "Tidy/old site", ""}};
    r.microseconds = 1234;
    return r;
}

// Compares every field the tests set; the list sizes are asserted first so the loops below never
// index past the shorter list of placements or rules.
void ExpectSame(const MessageReport& a, const MessageReport& b) {
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.sender, b.sender);
    EXPECT_EQ(a.configurations, b.configurations);
    EXPECT_EQ(a.mail, b.mail);
    ASSERT_EQ(a.placements.size(), b.placements.size());
    for (std::size_t i = 0; i < a.placements.size(); ++i) {
        EXPECT_EQ(a.placements[i].configuration, b.placements[i].configuration);
        EXPECT_EQ(a.placements[i].kind, b.placements[i].kind);
        EXPECT_EQ(a.placements[i].where, b.placements[i].where);
        EXPECT_EQ(a.placements[i].part, b.placements[i].part);
        EXPECT_EQ(a.placements[i].marker, b.placements[i].marker);
        EXPECT_EQ(a.placements[i].why, b.placements[i].why);
    }
    ASSERT_EQ(a.rules.size(), b.rules.size());
    for (std::size_t i = 0; i < a.rules.size(); ++i) {
        EXPECT_EQ(a.rules[i].modifier, b.rules[i].modifier);
        EXPECT_EQ(a.rules[i].rule, b.rules[i].rule);
        EXPECT_EQ(a.rules[i].field, b.rules[i].field);
    }
    EXPECT_EQ(a.microseconds, b.microseconds);
}

// Checks both a full report and a refused one that sets only outcome and reason; each must decode
// back unchanged.
TEST(MessageReport, RoundTripsWithTabsBackslashesAndLineBreaksInNames) {
    const MessageReport sent = Full();
    const std::string text = codec::EncodeMessageReport(sent);
    // One field a line: no value may start a line of its own.
    EXPECT_EQ(text.find("\nreally"), std::string::npos) << text;
    MessageReport read;
    ASSERT_TRUE(codec::DecodeMessageReport(text, &read));
    ExpectSame(read, sent);

    MessageReport refused;
    refused.outcome = "NotInternal";
    refused.reason = "the sender is not a user of the directory";
    ASSERT_TRUE(codec::DecodeMessageReport(codec::EncodeMessageReport(refused), &read));
    ExpectSame(read, refused);
}

// Decoding skips an unknown key, extra tab-separated columns and a line with no tab. It fails on
// empty text and on text without an outcome line.
TEST(MessageReport, ReadersSkipWhatTheyDoNotKnowAndNeedAnOutcome) {
    MessageReport read;
    EXPECT_TRUE(codec::DecodeMessageReport(
        "version\t2\nfuture\tfield\tmore\noutcome\tNoConfig\nno tab here\nmicroseconds\t7\n",
        &read));
    EXPECT_EQ(read.outcome, "NoConfig");
    EXPECT_EQ(read.microseconds, 7u);
    // What the host leaves as its request is no report.
    EXPECT_FALSE(codec::DecodeMessageReport("", &read));
    EXPECT_FALSE(codec::DecodeMessageReport("version\t1\nconfig\tA\n", &read));
}

// Two thousand extra rules push the text past kMaxReportBytes. The encoder drops the last lines
// but keeps outcome, configurations and microseconds, so more than a hundred rules survive, but
// not all of them.
TEST(MessageReport, ATooLongReportDropsItsLastLinesButKeepsItsOutcome) {
    MessageReport big = Full();
    for (int i = 0; i < 2000; ++i) {
        big.rules.push_back({"Modifier", "Modifier/rule number " + std::to_string(i), "Subject"});
    }
    const std::string text = codec::EncodeMessageReport(big);
    EXPECT_LE(text.size(), codec::kMaxReportBytes);
    MessageReport read;
    ASSERT_TRUE(codec::DecodeMessageReport(text, &read));
    EXPECT_EQ(read.outcome, "Processed");
    EXPECT_EQ(read.configurations, big.configurations);
    EXPECT_EQ(read.microseconds, 1234u);
    EXPECT_GT(read.rules.size(), 100u);
    EXPECT_LT(read.rules.size(), big.rules.size());

    // A sender longer than the whole limit cannot fit at all; the outcome still decodes while the
    // sender comes back empty.
    MessageReport huge;
    huge.outcome = "Error";
    huge.sender = std::string(codec::kMaxReportBytes + 10, 'x');
    ASSERT_TRUE(codec::DecodeMessageReport(codec::EncodeMessageReport(huge), &read));
    EXPECT_EQ(read.outcome, "Error");
    EXPECT_TRUE(read.sender.empty());
}

}  // namespace
