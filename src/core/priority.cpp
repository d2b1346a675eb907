// Library priorities (bookkeeping on the record, never the OS/2 priority)
// and pthread_yield.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/guards.h"
#include "core/thread_calls.h"
#include "core/thread_record.h"
#include "core/yield.h"

namespace tarnwell {
namespace {

constexpr unsigned PRIORITY_MAXIMUM = 126;

int get_priority(tw_pthread_t thread) {
  // self() also adopts a caller without a record, which the guard needs.
  must_complete_guard guard(self());
  // Live threads only: an ended thread has no priority to report.
  thread_record* const record = thread != nullptr ? find_live_thread(thread) : nullptr;
  return record != nullptr ? record->priority.load(std::memory_order_relaxed)
                           : fail_with(crt::err::inval);
}

void yield() {
  thread_record* const caller = self();
  os2::DosSleep(YIELD_TICK_MS);
  safe_point(caller);
}

}  // namespace

int set_priority(tw_pthread_t thread, int prio) {
  thread_record* const caller = self();
  // Compared unsigned, so negative values are out of range too; the range
  // is tested before the thread is looked up.
  if (static_cast<unsigned>(prio) > PRIORITY_MAXIMUM) {
    return fail_with(crt::err::inval);
  }
  must_complete_guard guard(caller);
  thread_record* const record = thread != nullptr ? find_live_thread(thread) : nullptr;
  if (record == nullptr || record->tid == 0) {
    return fail_with(crt::err::srch);
  }
  record->priority.store(static_cast<std::int8_t>(prio & 0xFF), std::memory_order_relaxed);
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_getprio(tw_pthread_t thread) {
  return tarnwell::get_priority(thread);
}

extern "C" int tarnwell_pthread_setprio(tw_pthread_t thread, int prio) {
  return tarnwell::set_priority(thread, prio);
}

extern "C" void tarnwell_pthread_yield() { tarnwell::yield(); }
