// Stopping, parking and ending threads: the machinery behind suspension,
// kills, critical sections and must-complete sections.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/thread_table.h"

namespace platform {

// The id of the thread inside DosEnterCritSec, or 0.
extern std::atomic<std::uint32_t> critical_section_owner;
// Threads that sleep on critical_section_owner, waiting for their turn.
extern std::atomic<std::uint32_t> critical_section_waiters;

// Ends the critical section that the caller holds: frees the owner word and
// wakes the threads that it stopped.  The caller is busy (or ending), so it
// may lock the list of live threads.
void end_critical_section();

// A kill was asked for and the thread has not ended for it yet.
inline bool kill_outstanding(const platform_thread* self) {
  const kill_state kill = self->kill.load();
  return kill == kill_state::requested || kill == kill_state::deferred;
}

// A kill the thread has to act on now: one it has not answered yet (it
// ends, or holds the kill off when inside a must-complete section), or a
// held one once it is outside every section.
inline bool kill_needs_answer(const platform_thread* self) {
  const kill_state kill = self->kill.load();
  return kill == kill_state::requested ||
         (kill == kill_state::deferred && must_complete_depth() == 0);
}

// True when something asks the thread to stop or end: the test made after
// every blocking wait and at the end of a busy section.  A few loads.
inline bool control_pending(const platform_thread* self) {
  const std::uint32_t owner = critical_section_owner.load();
  return self->state.load() == run_state::stop_requested || self->suspend_count.load() != 0 ||
         (owner != 0 && owner != self->tid) || kill_needs_answer(self);
}

// Carries out what control_pending found: ends the thread for a kill (or,
// inside a must-complete section, holds the kill off for the outermost
// exit), parks it while it is suspended or another thread holds the
// critical section.  Returns when the thread may run on.  Runs on the
// thread itself only; safe in its signal handlers.
void control_point(platform_thread* self);

// Brackets a blocking platform wait.  While blocked, the thread counts as
// stopped; on the way out it parks if it must.
void enter_blocking(platform_thread* self);
void leave_blocking(platform_thread* self);

class blocking_wait {
 public:
  explicit blocking_wait(platform_thread* self) : self_(self) { enter_blocking(self_); }
  ~blocking_wait() { leave_blocking(self_); }
  blocking_wait(const blocking_wait&) = delete;
  blocking_wait& operator=(const blocking_wait&) = delete;

 private:
  platform_thread* self_;
};

// Ends the calling thread's existence as far as the platform is concerned:
// releases a critical section it holds, marks it ended and wakes everyone
// who waits for that.  Safe in a signal handler.
void mark_ended(platform_thread* self);

// Installs the handler of thread_control_signal(); done once at load time.
void install_control_handler();

}  // namespace platform
