// Process-wide locks of the add-in (CacheLock, ThreadCountLock and the
// locks of the per-process caches).
//
// A CriticalSection may be entered again by the thread that holds it, as
// the server's native critical sections allow, so a lock holder that calls
// back into code taking the same lock does not hang. It satisfies
// Lockable: std::lock_guard and std::unique_lock work on it, and
// CriticalSectionLock is the usual guard.
//
// The object is valid for its whole lifetime: "initialise" and "delete"
// of a section are its construction and destruction. Keep process-wide
// sections in objects that outlive every thread that may enter them
// (function-local statics), so that unloading the add-in's state and
// entering it again later needs no re-initialisation and cannot race.
#pragma once

#include <mutex>

namespace zodo {

class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

    // Lockable spelling, for the standard guards.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

  private:
    std::recursive_mutex mutex_;
};

// Holds a CriticalSection for the life of the scope, on every path out.
class CriticalSectionLock {
  public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  private:
    CriticalSection& section_;
};

}  // namespace zodo
