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
// The access violation's parameters: the kind of access, then the address.
constexpr os2::ULONG FAULT_ADDRESS_PARAMETER = 1;
// How far below the lowest byte of the stack a fault still counts as the
// stack running off its end: a large frame's probes reach a page or more
// past the guard.
constexpr std::uintptr_t OVERFLOW_REACH = std::uintptr_t{64} * 1024;
// A fault in the lowest page of the stack itself counts too.
constexpr std::uintptr_t STACK_END_PAGE = 4096;

bool is_stack_overflow(const os2::exception_report* report) {
  if (report->cParameters <= FAULT_ADDRESS_PARAMETER) return false;
  os2::thread_info_block* block = nullptr;
  if (os2::DosGetInfoBlocks(&block, nullptr) != os2::NO_ERROR || block == nullptr) return false;
  const auto stack_end = reinterpret_cast<std::uintptr_t>(block->stack_limit);
  if (stack_end == 0) return false;
  const std::uintptr_t address = report->ExceptionInfo[FAULT_ADDRESS_PARAMETER];
  return address + OVERFLOW_REACH >= stack_end && address < stack_end + STACK_END_PAGE;
}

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
  if (thread_record* record = current_record(); record != nullptr) {
    record->stack_overflowed = is_stack_overflow(report);
  }
  context->ctx_RegEip = reinterpret_cast<std::uintptr_t>(&segv_continuation);
  return os2::XCPT_CONTINUE_EXECUTION;
}

}  // namespace tarnwell
