// The "busy" sections around the platform's short locks.
//
// A thread may be stopped (DosSuspendThread, DosEnterCritSec) or killed at
// any instruction.  If that happened while it held one of the platform's
// locks, or the host heap's, the next thread to need the lock would wait for
// ever.  So every such region is a busy section: a stop or kill that arrives
// inside it is carried out when the section ends.
#pragma once

#include "host/thread_table.h"

namespace platform {

// A busy section's two halves, for a section that spans calls: the first
// holds back any stop or kill aimed at the caller, the second carries out
// what arrived meanwhile.  Cheap: two updates of a field of the caller's
// own record and one test.
void hold_stop_and_kill(platform_thread* self);
void release_stop_and_kill(platform_thread* self);

// Marks the calling thread busy for its lifetime.
class busy_section {
 public:
  busy_section() : self_(current_thread()) { hold_stop_and_kill(self_); }
  ~busy_section() { release_stop_and_kill(self_); }
  busy_section(const busy_section&) = delete;
  busy_section& operator=(const busy_section&) = delete;

 private:
  platform_thread* self_;
};

// A busy section that also holds the caller's C runtime signals and kills
// off until it ends, for a lock that a signal handler on the same thread
// may need again: a handler's post reaches the event semaphores' queues.
// What was held off runs after the section's lock is released.
class signal_safe_section {
 public:
  signal_safe_section() = default;
  signal_safe_section(const signal_safe_section&) = delete;
  signal_safe_section& operator=(const signal_safe_section&) = delete;

 private:
  struct must_complete_hold {
    must_complete_hold() { os2::DosEnterMustComplete(nullptr); }
    ~must_complete_hold() { os2::DosExitMustComplete(nullptr); }
  };
  // Entered in this order and left in the reverse one: a stop is answered
  // before held-off signal handlers run.
  must_complete_hold hold_;
  busy_section busy_;
};

// Locks the list of live threads (thread_table.h) inside a busy section,
// so that the walker is never stopped while it holds it.
class live_list_guard {
 public:
  live_list_guard() { lock_live_list(); }
  ~live_list_guard() { unlock_live_list(); }
  live_list_guard(const live_list_guard&) = delete;
  live_list_guard& operator=(const live_list_guard&) = delete;

 private:
  busy_section busy_;
};

}  // namespace platform
