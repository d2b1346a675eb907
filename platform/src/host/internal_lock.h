// The platform's own short lock, for rare, short regions.
//
// A thread may be stopped (DosSuspendThread, DosEnterCritSec) or killed at
// any instruction.  If that happened while it held one of these locks, the
// next thread to need the lock would wait for ever; so each is taken only
// inside a busy section (busy_section.h), which holds a stop or kill back
// until it ends.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A plain futex lock for rare, short regions (handle allocation and the
// like).  Take it only inside a busy_section.
class internal_lock {
 public:
  void lock();
  void unlock();

  // Only in the child of a fork, where a held lock's holder no longer
  // exists: the lock is free again, and the caller mends what it guards.
  bool held_in_child() const { return word_.load(std::memory_order_relaxed) != free; }
  void free_in_child() { word_.store(free, std::memory_order_relaxed); }

 private:
  enum : std::uint32_t { free, held, held_with_waiters };
  std::atomic<std::uint32_t> word_{free};
};

template <typename Lock>
class lock_guard {
 public:
  explicit lock_guard(Lock& lock) : lock_(lock) { lock_.lock(); }
  ~lock_guard() { lock_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  Lock& lock_;
};

}  // namespace platform
