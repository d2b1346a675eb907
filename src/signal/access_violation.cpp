// Access violations in threads made by pthread_create become the thread's
// own SIGSEGV.  The handler only redirects the thread; the action is taken
// by the thread itself in segv_continuation, on its own stack, outside the
// exception dispatch, so that a handler there may end the thread.
#include <cstdint>

#include <platform/os2.h>

#include "core/thread_record.h"
#include "signal/access_violation.h"
#include "signal/signal_state.h"

namespace tarnwell {

namespace {

constexpr os2::ULONG UNWIND_FLAGS = os2::EH_UNWINDING | os2::EH_EXIT_UNWIND;

// Never called: the faulting thread is made to resume at its first
// instruction.  The action is taken whether or not SIGSEGV is blocked and
// whatever the must-complete nesting, because the faulting code cannot go
// on; only a handler that does not return lets the thread survive.
[[noreturn]] void segv_continuation() {
  thread_record* record = self();
  deliver_signal(&record->signal_state, SIGNAL_SEGV);
  terminate_by_signal(SIGNAL_SEGV);
}

}  // namespace

os2::ULONG access_violation_handler(os2::exception_report* report, os2::exception_registration*,
                                    os2::context_record* context, void*) {
  if ((report->fHandlerFlags & UNWIND_FLAGS) != 0) return os2::XCPT_CONTINUE_SEARCH;
  if (report->ExceptionNum != os2::XCPT_ACCESS_VIOLATION) return os2::XCPT_CONTINUE_SEARCH;
  context->ctx_RegEip = reinterpret_cast<std::uintptr_t>(&segv_continuation);
  return os2::XCPT_CONTINUE_EXECUTION;
}

}  // namespace tarnwell
