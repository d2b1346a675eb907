// pthread_join and pthread_detach.  A join needs no bookkeeping of its own:
// the exit's last state wakes it (or, for a thread that never ends through
// the library's exit, the end of the OS/2 thread), and the record (never
// freed) still holds the exit value, so any number of threads may join one
// thread.
#include <atomic>

#include <platform/crt.h>
#include <platform/thread_finish.h>

#include "core/errno_result.h"
#include "core/guards.h"
#include "core/thread_record.h"

namespace tarnwell {
namespace {

// Another thread may set the flag of a running thread at any time.
inline std::atomic_ref<std::uint32_t> flags_of(thread_record* record) {
  return std::atomic_ref<std::uint32_t>(record->attr.flags);
}

inline bool is_detached(thread_record* record) {
  return (flags_of(record).load(std::memory_order_acquire) & ATTR_DETACHED) != 0;
}

// Leaves the guard while waiting, so that the joiner still takes signals.
// The wait ends when the thread has stored its last state, which comes
// after its exit value and its move to the dead list, so the joiner sees
// what a join arriving after the thread's end would see; it does not wait
// out the exit's pause on top.
void wait_for_thread_end(thread_record* caller, thread_record* thread) {
  must_complete_opening opening(caller);
  record_state(caller, THREAD_JOIN_WAIT, MODULE_JOIN, __LINE__);
  platform::wait_thread_finished(thread->tid);
  record_state(caller, THREAD_RUNNING, MODULE_JOIN, __LINE__);
}

// State 14 on the dead list is the last step of pthread_exit: the exit
// value is final and the OS/2 thread is about to go.  On the live list it
// is the termination walk's mark, and the thread that ends the process puts
// it on itself before it writes the report: a joiner that took that for an
// end would run on while the process ends.  There only the end of the OS/2
// thread counts, which for a thread the walk killed has come already.
bool has_ended(thread_record* thread, bool on_dead_list) {
  return on_dead_list && thread->state.load(std::memory_order_acquire) == THREAD_DEAD;
}

int join_guarded(thread_record* caller, thread_record* target, void** value_ptr) {
  thread_record* thread = find_live_thread(target);
  const bool on_dead_list = thread == nullptr;
  if (on_dead_list) {
    thread = find_dead_thread(target);
  }
  if (thread == nullptr || is_detached(thread)) {
    return fail_with(crt::err::srch);
  }
  if (!has_ended(thread, on_dead_list)) {
    // Waiting for our own end would never return.
    if (thread == caller) {
      return fail_with(crt::err::deadlk);
    }
    wait_for_thread_end(caller, thread);
    if (is_detached(thread)) {
      return fail_with(crt::err::srch);
    }
  }
  if (value_ptr != nullptr) {
    *value_ptr = thread->exit_value;
  }
  return 0;
}

int join(tw_pthread_t thread, void** value_ptr) {
  thread_record* const caller = self();
  must_complete_guard guard(caller);
  return join_guarded(caller, thread, value_ptr);
}

// Detaching only sets the flag that makes later joins, and joins already
// waiting, fail.  The record is looked up first, as join does: a pthread_t
// that names no record (garbage, or never handed out) is answered ESRCH
// instead of having a flag written into whatever it points at.
int detach_guarded(tw_pthread_t* thread) {
  if (thread == nullptr || *thread == nullptr) {
    return fail_with(crt::err::inval);
  }
  thread_record* record = find_live_thread(*thread);
  if (record == nullptr) record = find_dead_thread(*thread);
  if (record == nullptr) {
    return fail_with(crt::err::srch);
  }
  // Test and set in one step, so two detachers cannot both succeed.
  const std::uint32_t before = flags_of(record).fetch_or(ATTR_DETACHED, std::memory_order_acq_rel);
  if ((before & ATTR_DETACHED) != 0) {
    return fail_with(crt::err::srch);
  }
  *thread = nullptr;
  return 0;
}

int detach(tw_pthread_t* thread) {
  // self() also adopts a caller without a record, which the guard needs.
  must_complete_guard guard(self());
  return detach_guarded(thread);
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell_pthread_join(tw_pthread_t thread, void** value_ptr) {
  return tarnwell::join(thread, value_ptr);
}

extern "C" int tarnwell_pthread_detach(tw_pthread_t* thread) { return tarnwell::detach(thread); }
