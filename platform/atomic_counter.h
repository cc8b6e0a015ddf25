// A signed 32-bit counter changed only by atomic increment and decrement
// (ActiveMessageCount: the messages in progress in this process).
//
// Increment and Decrement return the new value, as the server's
// interlocked operations do, so "am I alone?" is answered by the same step
// that counts the caller in. The counter wraps at 32 bits rather than
// overflowing.
#pragma once

#include <atomic>
#include <cstdint>

namespace zodo {

class AtomicCounter {
  public:
    AtomicCounter() = default;
    AtomicCounter(const AtomicCounter&) = delete;
    AtomicCounter& operator=(const AtomicCounter&) = delete;

    std::int32_t Increment() { return Wrap(value_.fetch_add(1, std::memory_order_acq_rel) + 1u); }
    std::int32_t Decrement() { return Wrap(value_.fetch_sub(1, std::memory_order_acq_rel) - 1u); }
    std::int32_t Value() const { return Wrap(value_.load(std::memory_order_acquire)); }

  private:
    static std::int32_t Wrap(std::uint32_t value) { return static_cast<std::int32_t>(value); }

    // Unsigned inside, so that wrapping is defined.
    std::atomic<std::uint32_t> value_{0};
};

}  // namespace zodo
