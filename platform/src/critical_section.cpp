// DosEnterCritSec and DosExitCritSec: every other thread the platform knows
// stands still in between.
#include <platform/os2.h>

#include "futex.h"
#include "host_signals.h"
#include "thread_control.h"
#include "thread_table.h"

namespace platform {
namespace {

// Only the owner touches it.
std::uint32_t nesting = 0;

// Threads that are starting, blocked or parked check the owner word before
// they run on, so only running ones need the signal.  All signals go out
// before the first wait, so the threads stop in parallel.
void stop_others(platform_thread* self) {
  const os2::TID last = highest_tid();
  for (os2::TID tid = 1; tid <= last; ++tid) {
    platform_thread* other = find_thread(tid);
    if (other == nullptr || other == self) continue;
    run_state seen = run_state::running;
    if (other->state.compare_exchange_strong(seen, run_state::stop_requested)) {
      signal_thread(other, thread_control_signal());
    }
  }
  for (os2::TID tid = 1; tid <= last; ++tid) {
    platform_thread* other = find_thread(tid);
    if (other == nullptr || other == self) continue;
    while (other->state.load() == run_state::stop_requested) {
      futex_wait(other->state, run_state::stop_requested);
    }
  }
}

void release_others() {
  const os2::TID last = highest_tid();
  for (os2::TID tid = 1; tid <= last; ++tid) {
    platform_thread* other = find_thread(tid);
    if (other == nullptr) continue;
    other->park_sequence.fetch_add(1);
    if (other->state.load() == run_state::parked) futex_wake(other->park_sequence, wake_all);
  }
}

}  // namespace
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
      futex_wait(critical_section_owner, seen);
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
  critical_section_owner.store(0);
  futex_wake(critical_section_owner, wake_all);
  release_others();
  return NO_ERROR;
}

}  // namespace os2
