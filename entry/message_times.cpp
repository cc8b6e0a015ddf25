#include "entry/message_times.h"

#include <algorithm>
#include <vector>

namespace zodo {

std::optional<MessageTimes::Summary> MessageTimes::Add(Clock::time_point now,
                                                       std::uint64_t microseconds) {
    std::vector<std::uint64_t> times;
    {
        std::lock_guard lock(mutex_);
        samples_.push_back({now, microseconds});
        while (!samples_.empty() &&
               (samples_.size() > kMaxSamples || now - samples_.front().end > kWindow)) {
            samples_.pop_front();
        }
        if (samples_.size() > kExactSamples && now - summarised_ < std::chrono::seconds(1) &&
            now >= summarised_) {
            return std::nullopt;
        }
        summarised_ = now;
        times.reserve(samples_.size());
        for (const Sample& sample : samples_) {
            times.push_back(sample.microseconds);
        }
    }
    Summary summary;
    summary.messages = static_cast<std::uint32_t>(times.size());
    const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    std::nth_element(times.begin(), middle, times.end());
    summary.median_us = *middle;
    summary.worst_us = *std::max_element(times.begin(), times.end());
    return summary;
}

}  // namespace zodo
