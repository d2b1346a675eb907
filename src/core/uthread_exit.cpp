// pthread_exit (also exported as __endthread): cleanup handlers, the exit
// hook, the key destructors, then the record moves to the dead list, where
// it stays so that joins can read the exit value for the life of the
// process.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/cleanup.h"
#include "core/guards.h"
#include "core/thread_calls.h"
#include "core/thread_record.h"
#include "export.h"
#include "sync/cond_wakeup.h"

namespace tarnwell {
namespace {

constexpr unsigned CANCEL_CRT_ALARM = 0;
constexpr int POP_AND_RUN = 1;

// The wake-up semaphore of the thread's condition waits.  Nobody posts it
// any more: a released waiter has collected its post before its wait
// returned.
void close_wait_semaphores(thread_record* caller) { cond_wakeup_discard(caller); }

// Runs inside the caller's must-complete section: signals sent to the
// ending thread, and kills, wait until its record is on the dead list.
void run_exit_work(thread_record* caller, void* value) {
  caller->exit_value = value;
  while (caller->cleanup_stack != nullptr) {
    cleanup_pop(caller, POP_AND_RUN);
  }
  if (caller->attr.exit_hook != nullptr) {
    caller->attr.exit_hook(caller->attr.exit_hook_arg);
  }
  if (caller->specific_values != nullptr) {
    run_key_destructors();
  }
  close_wait_semaphores(caller);
  thread_list_guard guard;
  thread_list_move_to_dead(caller);
}

}  // namespace

void thread_exit_before_end(void* value) {
  thread_record* const caller = self();
  // An alarm the C runtime holds for this thread must not outlive it.
  crt::alarm(CANCEL_CRT_ALARM);
  {
    must_complete_guard guard(caller);
    run_exit_work(caller, value);
  }
  set_thread_state(THREAD_DEAD, MODULE_EXIT, __LINE__);
}

void thread_exit(void* value) {
  thread_exit_before_end(value);
  crt::end_thread();
  // Should the thread-end call ever come back, the thread would run on
  // with a dead record: stop the process instead.
  fatal_error(MODULE_EXIT, __LINE__, "Dead thread has resumed");
}

}  // namespace tarnwell

// Called as __endthread the caller passes no value, and the exit value is
// whatever the first argument word held: joiners of such threads must not
// rely on it.
extern "C" void tarnwell_pthread_exit(void* value) { tarnwell::thread_exit(value); }
TARNWELL_ALIAS(tarnwell_pthread_exit, __endthread);
