// DosSuspendThread, DosResumeThread and DosKillThread.
#include <platform/os2.h>

#include "host/busy_section.h"
#include "host/futex.h"
#include "host/host_signals.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

// A thread that can still be acted on: known and not ended.
platform_thread* live_thread(os2::TID tid) {
  platform_thread* target = find_thread(tid);
  if (target == nullptr || target->state.load() == run_state::ended) return nullptr;
  return target;
}

// Asks a running thread to stop and waits until it has parked (or ended).
// A thread that is starting, blocked or parked already runs no application
// code; it parks by itself before it would.
//
// The request and its signal go together inside a busy section: a caller
// stopped in between would leave the target asked but never signalled, and
// a critical section that began meanwhile would wait for that target's
// answer for ever.
void stop_and_wait(platform_thread* self, platform_thread* target) {
  {
    busy_section asking;
    run_state seen = run_state::running;
    if (target->state.compare_exchange_strong(seen, run_state::stop_requested)) {
      signal_thread(target, thread_control_signal());
    } else if (seen != run_state::stop_requested) {
      return;
    }
  }
  blocking_wait waiting(self);
  while (target->state.load() == run_state::stop_requested) {
    futex_wait(target->state, run_state::stop_requested);
  }
}

void wake_parked(platform_thread* target) {
  target->park_sequence.fetch_add(1);
  futex_wake(target->park_sequence, wake_all);
}

}  // namespace
}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosSuspendThread(TID tid) {
  platform_thread* target = live_thread(tid);
  if (target == nullptr) return ERROR_INVALID_THREADID;
  platform_thread* self = current_thread();
  target->suspend_count.fetch_add(1);
  if (target == self) {
    control_point(self);
  } else {
    stop_and_wait(self, target);
  }
  return NO_ERROR;
}

APIRET DosResumeThread(TID tid) {
  platform_thread* target = live_thread(tid);
  if (target == nullptr) return ERROR_INVALID_THREADID;
  std::uint32_t count = target->suspend_count.load();
  do {
    if (count == 0) return ERROR_NOT_FROZEN;
  } while (!target->suspend_count.compare_exchange_weak(count, count - 1));
  if (count == 1) wake_parked(target);
  return NO_ERROR;
}

// The caller cannot kill itself (it would never learn the answer); it ends
// itself with DosExit instead.
APIRET DosKillThread(TID tid) {
  platform_thread* target = live_thread(tid);
  platform_thread* self = current_thread();
  if (target == nullptr || target == self) return ERROR_INVALID_THREADID;
  kill_state expected = kill_state::none;
  target->kill.compare_exchange_strong(expected, kill_state::requested);
  // A parked thread looks at the request when it wakes.
  wake_parked(target);
  // Only the target knows whether it is inside a must-complete section: it
  // answers the signal (or, starting, blocked or parked, the request it
  // finds on its way on) either by ending or by holding the kill off for
  // its outermost exit.  This call returns on either answer.
  if (target->state.load() != run_state::starting) signal_thread(target, thread_control_signal());
  blocking_wait waiting(self);
  target->end_watchers.fetch_add(1);
  for (kill_state seen; (seen = target->kill.load()) == kill_state::requested;) {
    futex_wait(target->kill, seen);
  }
  target->end_watchers.fetch_sub(1);
  return NO_ERROR;
}

}  // namespace os2
