#include "host/internal_lock.h"

#include "host/futex.h"

namespace platform {

void internal_lock::lock() {
  std::uint32_t seen = free;
  if (word_.compare_exchange_strong(seen, held)) return;
  // Slow path: mark the lock contended and sleep until it is handed back.
  while (word_.exchange(held_with_waiters) != free)
    futex_wait(word_, std::uint32_t{held_with_waiters});
}

void internal_lock::unlock() {
  if (word_.exchange(free) == held_with_waiters) futex_wake(word_, wake_one);
}

}  // namespace platform
