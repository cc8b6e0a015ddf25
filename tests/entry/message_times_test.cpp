// The last minute's times per message: the window moves with the latest
// message, the median and the worst are of what is in it, and the count of
// samples stays bounded at any rate.
#include "entry/message_times.h"

#include <gtest/gtest.h>

namespace zodo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(MessageTimes, MedianAndWorstOfTheLastMinute) {
    MessageTimes times;
    const auto t0 = MessageTimes::Clock::time_point{} + std::chrono::hours(1);
    auto s = *times.Add(t0, 900);
    EXPECT_EQ(s.messages, 1u);
    EXPECT_EQ(s.median_us, 900u);
    EXPECT_EQ(s.worst_us, 900u);
    times.Add(t0 + seconds(10), 100);
    s = *times.Add(t0 + seconds(20), 300);
    EXPECT_EQ(s.messages, 3u);
    EXPECT_EQ(s.median_us, 300u);
    EXPECT_EQ(s.worst_us, 900u);
    // 61 s after the first: the 900 us message has left the window.
    s = *times.Add(t0 + seconds(61), 200);
    EXPECT_EQ(s.messages, 3u);
    EXPECT_EQ(s.worst_us, 300u);
    EXPECT_EQ(s.median_us, 200u);
    // A quiet spell empties the window but for the latest message.
    s = *times.Add(t0 + seconds(300), 50);
    EXPECT_EQ(s.messages, 1u);
    EXPECT_EQ(s.median_us, 50u);
    EXPECT_EQ(s.worst_us, 50u);
}

// A busy server: at most the cap is kept, and past kExactSamples the
// summary is made once a second, not once a message.
TEST(MessageTimes, AtAnyRateAtMostTheCapIsKept) {
    MessageTimes times;
    const auto t0 = MessageTimes::Clock::time_point{} + std::chrono::hours(1);
    std::size_t summaries = 0;
    const std::size_t total = MessageTimes::kMaxSamples + 500;
    for (std::size_t i = 0; i < total; ++i) {
        // The first 500 are slow and fall out first; 2 ms apart, 20 s in all.
        summaries += times.Add(t0 + milliseconds(2 * i), i < 500 ? 1000000 : 10) ? 1 : 0;
    }
    EXPECT_LE(summaries, MessageTimes::kExactSamples + 25);
    const auto s = times.Add(t0 + seconds(30), 10);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->messages, MessageTimes::kMaxSamples);
    EXPECT_EQ(s->worst_us, 10u);
}

}  // namespace
}  // namespace zodo::test
