// Test-only observations of the platform's state, for tests that must know
// that a thread really waits before they act.  The thread library never
// calls these.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace platform::inspect {

// Threads waiting on an open event semaphore without having been released
// yet, or inside a request of a mutex semaphore; 0 for any other handle.
unsigned semaphore_waiters(std::uint32_t handle);

// Semaphore handles of either kind open right now: what a leak of
// semaphores shows in.
unsigned open_semaphores();

// True when the platform counts the thread as stopped: parked (suspended or
// held by a critical section) or blocked inside a platform wait.
bool thread_stopped(std::uint32_t tid);

// Blocks of the C runtime heap handed out by crt::malloc and not yet given
// back through crt::free: a leak shows as a count that does not come back.
long live_heap_blocks();
// Threads the platform has met that have not ended yet, those started bare
// through the C runtime among them.
unsigned live_threads();

// DosSetFileLocks calls made so far by the process, for tests that show
// what a waiting lock request costs.
unsigned long file_lock_calls();

}  // namespace platform::inspect

#pragma GCC visibility pop
