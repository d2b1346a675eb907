/*
 * Pairs a three-state futex lock with the per-thread busy count that delays stops and kills.
 */
#include "internal_lock.h"

#include "futex.h"
#include "thread_control.h"

namespace platform {

void internal_lock::lock() {
  std::uint32_t seen = free;
  if (word_.compare_exchange_strong(seen, held)) return;
  // Slow path: mark the lock contended and sleep until it is handed back.
  while (word_.exchange(held_with_waiters) != free)
    futex_wait(word_, std::uint32_t{held_with_waiters});
}

void internal_lock::unlock() {
  // The woken thread retakes the word as held_with_waiters, since others may still sleep.
  if (word_.exchange(free) == held_with_waiters) futex_wake(word_, wake_one);
}

void hold_stop_and_kill(platform_thread* self) {
  self->busy.fetch_add(1, std::memory_order_relaxed);
  // Keeps the compiler from moving the section's work above the count.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release_stop_and_kill(platform_thread* self) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // An old count of 1 means the outermost exit; at 2 the request stays pending.
  if (self->busy.fetch_sub(1, std::memory_order_relaxed) == 1 && control_pending(self)) {
    control_point(self);
  }
}

}  // namespace platform
