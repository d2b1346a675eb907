// pthread_resume_np: restarts a thread stopped by pthread_suspend_np or
// created suspended.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/thread_record.h"
#include "signal/suspension.h"

namespace tarnwell {

namespace {

constexpr os2::ULONG RETRY_MS = 1;

// Back to running with the bookkeeping; false when the thread did not show
// state 13.
bool show_running(thread_record* target) {
  std::uint32_t state = THREAD_SUSPENDED;
  if (!target->state.compare_exchange_strong(state, THREAD_RUNNING, std::memory_order_acq_rel)) {
    return false;
  }
  target->state_file = MODULE_RESUME;
  target->state_line = RESUME_STATE_LINE;
  return true;
}

// Restarts the OS/2 thread if a suspension call stopped it.  A stop that is
// still on its way (a thread about to stop itself, a suspender between its
// decision and its call) makes the first resume find the thread running;
// retrying until the stop has landed is what keeps the resume from being
// lost.  Returns false when no suspension call had stopped the thread.
bool restart(thread_record* target) {
  const std::uint32_t bits = target->suspension.fetch_and(~SUSPENSION_STOPPED);
  if ((bits & SUSPENSION_STOPPED) == 0) return false;
  for (;;) {
    const bool in_flight = (target->suspension.load() & SUSPENSION_IN_FLIGHT) != 0;
    if (os2::DosResumeThread(target->tid) == os2::NO_ERROR) break;
    if (!in_flight || find_live_thread(target) == nullptr) break;
    os2::DosSleep(RETRY_MS);
  }
  return true;
}

}  // namespace

int resume_thread(thread_record* thread) {
  thread_record* target = find_live_thread(thread);
  if (target == nullptr) {
    return fail_with(crt::err::srch);
  }
  const bool was_suspended = show_running(target);
  const bool restarted = restart(target);
  // A thread shown suspended by some other path than the calls here is
  // restarted the plain way.
  if (was_suspended && !restarted) os2::DosResumeThread(target->tid);
  if (was_suspended || restarted) return 0;
  if (target->state.load(std::memory_order_acquire) == THREAD_RUNNING) return 0;
  return fail_with(crt::err::inval);
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_resume_np(tw_pthread_t thread) {
  tarnwell::initial_thread_check();
  return tarnwell::resume_thread(thread);
}
