// The two guards.  Both count in the caller's must_complete_nesting, which
// keeps the library's own signal delivery off the thread; the OS/2 call
// underneath holds off asynchronous signals and kills (must-complete) or
// stops every other thread (critical section).
#include <atomic>

#include <platform/os2.h>

#include "core/guards.h"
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

}  // namespace

void must_complete_enter() { must_complete_enter(guarded_record()); }

void must_complete_leave() { must_complete_leave(guarded_record()); }

void critical_section_enter() {
  add_nesting(guarded_record(), 1);
  os2::DosEnterCritSec();
}

void critical_section_leave() {
  add_nesting(guarded_record(), -1);
  os2::DosExitCritSec();
}

}  // namespace tarnwell
