// pthread_suspend_np: stops a registered thread until pthread_resume_np.
//
// The state code shows 13 while a running thread is stopped, as the signal
// code expects.  A thread that waits inside a library call keeps its wait
// state: pthread_kill and the termination walk then still wake it by that
// state, and the wake-up takes effect when it runs again.  Whether the OS/2
// thread is stopped is kept apart, in the record's suspension bits, so that
// one resume always restarts it, whatever the state code says by then.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/thread_record.h"
#include "signal/suspension.h"

namespace tarnwell {

namespace {

void mark_suspended(thread_record* target) {
  target->state_file = MODULE_SUSPEND;
  target->state_line = SUSPEND_STATE_LINE;
}

// Shows the thread as suspended unless it waits inside a library call.
// A compare-and-swap, so that a target that has just entered a wait keeps
// the wait state that the signal senders need.
void show_suspended(thread_record* target) {
  std::uint32_t state = target->state.load(std::memory_order_acquire);
  if (state == THREAD_RUNNING &&
      target->state.compare_exchange_strong(state, THREAD_SUSPENDED, std::memory_order_acq_rel)) {
    mark_suspended(target);
  } else if (state == THREAD_SUSPENDED) {
    mark_suspended(target);
    target->state.store(THREAD_SUSPENDED, std::memory_order_release);
  }
}

// Claims the stop; false when an earlier call has stopped the thread
// already (suspension does not nest).
bool claim_stop(thread_record* target) {
  std::uint32_t bits = target->suspension.load();
  do {
    if ((bits & SUSPENSION_STOPPED) != 0) return false;
  } while (!target->suspension.compare_exchange_weak(
      bits, bits | SUSPENSION_STOPPED | SUSPENSION_IN_FLIGHT));
  return true;
}

}  // namespace

void announce_self_suspension(thread_record* self) { claim_stop(self); }

void stop_self(thread_record* self) {
  os2::DosSuspendThread(self->tid);
  // Running again: a resume has cleared the stop.
  const std::uint32_t bits = self->suspension.fetch_and(~SUSPENSION_IN_FLIGHT);
  // A resume that came between the claim and the showing of state 13 found
  // nothing to show as running; the thread is the one that knows it runs.
  std::uint32_t state = THREAD_SUSPENDED;
  if ((bits & SUSPENSION_STOPPED) == 0) {
    self->state.compare_exchange_strong(state, THREAD_RUNNING, std::memory_order_acq_rel);
  }
}

int suspend_thread(thread_record* thread) {
  thread_record* target = find_live_thread(thread);
  if (target == nullptr) {
    return fail_with(crt::err::srch);
  }
  // Claimed before state 13 shows: a resumer that acts as soon as it sees
  // 13 then always finds the stop to undo, and keeps at it until the stop
  // has landed, instead of finding nothing and leaving the thread stopped.
  const bool claimed = claim_stop(target);
  show_suspended(target);
  if (!claimed) return 0;
  if (target == current_record()) {
    stop_self(target);
  } else {
    os2::DosSuspendThread(target->tid);
    target->suspension.fetch_and(~SUSPENSION_IN_FLIGHT);
  }
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_suspend_np(tw_pthread_t thread) {
  tarnwell::initial_thread_check();
  return tarnwell::suspend_thread(thread);
}
