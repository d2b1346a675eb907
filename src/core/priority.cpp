// Library priorities (bookkeeping on the record, never the OS/2 priority)
// and pthread_yield.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_calls.h"
#include "core/thread_record.h"

namespace tarnwell {
namespace {

constexpr unsigned PRIORITY_MAXIMUM = 126;
constexpr int PRIORITY_FAILED = -1;
constexpr os2::ULONG YIELD_MS = 1;

int fail(int error_number) {
  crt::set_errno(error_number);
  return PRIORITY_FAILED;
}

int get_priority(tw_pthread_t thread) {
  // self() also adopts a caller without a record, which the guard needs.
  self();
  must_complete_enter();
  // Live threads only: an ended thread has no priority to report.
  thread_record* const record = thread != nullptr ? find_live_thread(thread) : nullptr;
  const int result =
      record != nullptr ? record->priority.load(std::memory_order_relaxed) : fail(crt::err::inval);
  must_complete_leave();
  return result;
}

void yield() {
  thread_record* const caller = self();
  os2::DosSleep(YIELD_MS);
  safe_point(caller);
}

}  // namespace

int set_priority(tw_pthread_t thread, int prio) {
  self();
  // Compared unsigned, so negative values are out of range too; the range
  // is tested before the thread is looked up.
  if (static_cast<unsigned>(prio) > PRIORITY_MAXIMUM) {
    return fail(crt::err::inval);
  }
  must_complete_enter();
  thread_record* const record = thread != nullptr ? find_live_thread(thread) : nullptr;
  int result;
  if (record == nullptr || record->tid == 0) {
    result = fail(crt::err::srch);
  } else {
    record->priority.store(static_cast<std::int8_t>(prio & 0xFF), std::memory_order_relaxed);
    result = 0;
  }
  must_complete_leave();
  return result;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_getprio(tw_pthread_t thread) {
  return tarnwell::get_priority(thread);
}

extern "C" int tarnwell_pthread_setprio(tw_pthread_t thread, int prio) {
  return tarnwell::set_priority(thread, prio);
}

extern "C" void tarnwell_pthread_yield() { tarnwell::yield(); }
