// Process-wide tables of open objects, keyed by the 32-bit handles the
// platform hands out. A handle number is never reused within a process, so
// a stale handle finds nothing instead of another object. Lookups return a
// shared_ptr: an object closed by one thread stays alive for a thread that
// is still using it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace notes::store {

template <typename T>
class HandleTable {
  public:
    std::uint32_t Add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        const std::uint32_t handle = next_++;
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> Get(std::uint32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(std::uint32_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) {
            return nullptr;
        }
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::shared_ptr<T>> objects_;
    std::uint32_t next_ = 1;
};

}  // namespace notes::store
