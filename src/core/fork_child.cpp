/*
 * Moves a caller-supplied flag from 0 through 1 to 2, so that one caller registers the routine
 * while the rest sleep and poll.
 */
#include "core/fork_child.h"

#include <platform/fork_handlers.h>
#include <platform/os2.h>

#include "core/yield.h"

namespace tarnwell {
namespace {

constexpr std::uint32_t NOT_REGISTERED = 0;
constexpr std::uint32_t REGISTERING = 1;
constexpr std::uint32_t REGISTERED = 2;

}  // namespace

void mend_in_every_fork_child(std::atomic<std::uint32_t>& once, void (*mend)()) {
  if (once.load(std::memory_order_acquire) == REGISTERED) return;
  std::uint32_t seen = NOT_REGISTERED;
  // If two callers both read 0 above, one swaps in 1 and registers; the other's swap fails and it
  // drops to the wait loop.
  if (once.compare_exchange_strong(seen, REGISTERING, std::memory_order_acq_rel)) {
    // The platform has room for every unit of the library that asks.
    platform::add_fork_handlers(platform::fork_handlers{nullptr, nullptr, mend});
    // Stored last: any earlier, a waiter could return with the handler not yet added.
    once.store(REGISTERED, std::memory_order_release);
    return;
  }
  while (once.load(std::memory_order_acquire) != REGISTERED) os2::DosSleep(YIELD_TICK_MS);
}

}  // namespace tarnwell
