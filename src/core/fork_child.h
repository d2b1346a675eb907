// Library state that a child of a fork must not inherit as it stands: the
// child has only the forking thread, so a semaphore that another thread
// held then stays held there, and a helper thread the state counts on is
// not there at all.  A unit that keeps such state hands a routine that
// makes it anew; every child of every later fork runs it.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnwell {

// Registers `mend` with the platform's fork handlers once, however many
// threads call it at the same time: none returns before the routine is
// registered, so a unit that calls it before it publishes its state never
// has that state copied into a child that does not mend it.  `once` is the
// unit's own flag, zero at load.
void mend_in_every_fork_child(std::atomic<std::uint32_t>& once, void (*mend)());

}  // namespace tarnwell
