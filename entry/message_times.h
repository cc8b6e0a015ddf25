// The time the hook spent per message over the last minute, for the
// statistics: the median and the worst of the messages that ended in the
// minute before the latest one.
//
// Limits (deliberate): at most kMaxSamples messages are kept; past that the
// oldest drop out first, so at more than kMaxSamples messages a minute the
// figures cover the latest kMaxSamples. Memory stays bounded whatever the
// rate. The summary costs a pass over the window: while the window holds
// more than kExactSamples messages it is made at most once a second, so a
// busy server pays for it once a second, not once a message.
//
// Thread-safe: the router's threads add their messages at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zodo {

class MessageTimes {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxSamples = 10000;
    static constexpr std::size_t kExactSamples = 1000;
    static constexpr std::chrono::seconds kWindow{60};

    struct Summary {
        std::uint32_t messages = 0;   // messages in the window
        std::uint64_t median_us = 0;  // the median's time (the upper one of an even count)
        std::uint64_t worst_us = 0;   // the longest time
    };

    // Adds one message that ended at `now` after `microseconds` and drops
    // the ones older than the window before `now`. The window's summary,
    // or nullopt when it was made less than a second ago and the window is
    // larger than kExactSamples (see above).
    std::optional<Summary> Add(Clock::time_point now, std::uint64_t microseconds);

  private:
    struct Sample {
        Clock::time_point end;
        std::uint64_t microseconds;
    };
    std::mutex mutex_;
    std::deque<Sample> samples_;
    Clock::time_point summarised_{};
};

}  // namespace zodo
