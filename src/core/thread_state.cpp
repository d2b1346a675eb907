// State changes of the thread-core calls, with the module and line kept for
// inspection with a debugger.
#include <cstdint>

#include <platform/os2.h>
#include <platform/thread_finish.h>

#include "core/thread_record.h"
#include "core/yield.h"

namespace tarnwell {

namespace {

// States in which the thread has nothing to do until another thread resumes
// it: the mutex and condition waits and suspension.
bool state_suspends(std::uint32_t state) {
  return state == THREAD_MUTEX_WAIT || state == THREAD_COND_WAIT || state == THREAD_SUSPENDED;
}

}  // namespace

void set_thread_state(std::uint32_t state, const char* file, int line) {
  // self() runs the initial-thread check as well.
  thread_record* record = self();
  record_state(record, state, file, line);
  // The last state of an exit is all its joiners wait for: they run on now
  // rather than after the pause below and the end of the OS/2 thread.
  if (state == THREAD_DEAD) platform::finish_calling_thread();
  if (state_suspends(state)) {
    os2::DosSuspendThread(record->tid);
  } else {
    os2::DosSleep(YIELD_TICK_MS);
  }
}

}  // namespace tarnwell
