// The two guards.  Both count in the caller's must_complete_nesting, which
// keeps the library's own signal delivery off the thread; the OS/2 call
// underneath holds off asynchronous signals and kills (must-complete) or
// stops every other thread (critical section).
#include <atomic>

#include <platform/os2.h>

#include "core/thread_record.h"

namespace tarnwell {

namespace {

// Every caller has a record by the time it guards anything; a thread that
// has none yet is adopted like on any other first call.
thread_record* guarded_record() {
  thread_record* record = current_record();
  if (record == nullptr) [[unlikely]] record = self();
  return record;
}

// Only the owner writes its nesting, so a plain read and store suffice; the
// C-runtime catcher that may interrupt in between only reads it.
void add_nesting(thread_record* record, std::int32_t change) {
  record->must_complete_nesting.store(
      record->must_complete_nesting.load(std::memory_order_relaxed) + change,
      std::memory_order_relaxed);
}

}  // namespace

void must_complete_enter() {
  thread_record* record = guarded_record();
  add_nesting(record, 1);
  os2::DosEnterMustComplete(&record->must_complete_count);
}

void must_complete_leave() {
  thread_record* record = guarded_record();
  add_nesting(record, -1);
  os2::DosExitMustComplete(&record->must_complete_count);
}

void critical_section_enter() {
  add_nesting(guarded_record(), 1);
  os2::DosEnterCritSec();
}

void critical_section_leave() {
  add_nesting(guarded_record(), -1);
  os2::DosExitCritSec();
}

}  // namespace tarnwell
