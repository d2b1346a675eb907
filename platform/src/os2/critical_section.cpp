// DosEnterCritSec and DosExitCritSec: every other thread the platform knows
// stands still in between.
#include <platform/os2.h>

#include "host/busy_section.h"
#include "host/futex.h"
#include "host/host_signals.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

// Only the owner touches it.
std::uint32_t nesting = 0;

// Threads that are starting, blocked or parked check the owner word before
// they run on, so only running ones need the signal.  All signals go out
// before the first wait, so the threads stop in parallel.
void ask_others_to_stop(platform_thread* self) {
  live_list_guard walking;
  for (platform_thread* other = live_threads_head(); other != nullptr; other = other->live_next) {
    if (other == self) continue;
    run_state seen = run_state::running;
    if (other->state.compare_exchange_strong(seen, run_state::stop_requested)) {
      signal_thread(other, thread_control_signal());
    }
  }
}

// The first live thread from `from` on (the head when null, or when `from`
// has left the list meanwhile) that has not answered its stop yet; null
// when all have.
platform_thread* next_unstopped(platform_thread* self, platform_thread* from) {
  live_list_guard walking;
  platform_thread* other = from != nullptr && from->listed ? from : live_threads_head();
  for (; other != nullptr; other = other->live_next) {
    if (other != self && other->state.load() == run_state::stop_requested) return other;
  }
  return nullptr;
}

// The wait happens outside the list's lock: a thread on its way to its stop
// may need the lock first (to end, or to start a thread).
void stop_others(platform_thread* self) {
  ask_others_to_stop(self);
  for (platform_thread* other = next_unstopped(self, nullptr); other != nullptr;
       other = next_unstopped(self, other)) {
    while (other->state.load() == run_state::stop_requested) {
      futex_wait(other->state, run_state::stop_requested);
    }
  }
}

}  // namespace

// Only parked threads need the wake-up: one that is on its way to park
// looks at the owner word again after it has shown itself parked.
void end_critical_section() {
  critical_section_owner.store(0);
  if (critical_section_waiters.load() != 0) futex_wake(critical_section_owner, wake_all);
  lock_live_list();
  for (platform_thread* other = live_threads_head(); other != nullptr; other = other->live_next) {
    if (other->state.load() == run_state::parked) {
      other->park_sequence.fetch_add(1);
      futex_wake(other->park_sequence, wake_all);
    }
  }
  unlock_live_list();
}

}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosEnterCritSec() {
  platform_thread* self = current_thread();
  if (critical_section_owner.load() == self->tid) {
    ++nesting;
    return NO_ERROR;
  }
  {
    // Waiting for another owner counts as blocked: that owner must not wait
    // for this thread to stop.
    blocking_wait waiting(self);
    for (std::uint32_t seen = 0; !critical_section_owner.compare_exchange_strong(seen, self->tid);
         seen = 0) {
      // Counted before the owner word is read again, so that the owner's
      // release sees the count or this wait sees the word change.
      critical_section_waiters.fetch_add(1);
      const std::uint32_t owner = critical_section_owner.load();
      if (owner != 0) futex_wait(critical_section_owner, owner);
      critical_section_waiters.fetch_sub(1);
    }
  }
  nesting = 1;
  stop_others(self);
  return NO_ERROR;
}

APIRET DosExitCritSec() {
  platform_thread* self = current_thread();
  if (critical_section_owner.load() != self->tid) return ERROR_ALREADY_RESET;
  if (--nesting != 0) return NO_ERROR;
  busy_section ending;
  end_critical_section();
  return NO_ERROR;
}

}  // namespace os2
