// Stopping and restarting a registered thread: what pthread_suspend_np,
// pthread_resume_np and the start of a created-suspended thread share.
#pragma once

#include <cstdint>

struct thread_record;

namespace tarnwell {

// Bits of thread_record::suspension.
// SUSPENSION_STOPPED: a suspension call has stopped (or is about to stop)
// the OS/2 thread, and one resume must restart it.
constexpr std::uint32_t SUSPENSION_STOPPED = 1u;
// SUSPENSION_IN_FLIGHT: the stop has been decided but may not have reached
// the OS/2 thread yet; a resume that finds the thread still running retries
// until it is stopped.  A thread that stops itself keeps the bit until it
// runs again.
constexpr std::uint32_t SUSPENSION_IN_FLIGHT = 2u;

// Bookkeeping lines recorded with the state changes of the two calls.
constexpr int SUSPEND_STATE_LINE = 65;
constexpr int RESUME_STATE_LINE = 58;

// Marks the caller stopped before it has stopped, so that a resume made at
// any moment from here on restarts it; then stops it until that resume.
void announce_self_suspension(thread_record* self);
void stop_self(thread_record* self);

int suspend_thread(thread_record* thread);
int resume_thread(thread_record* thread);

}  // namespace tarnwell
