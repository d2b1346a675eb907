// Processor exceptions: each thread's chain of OS/2 exception handlers, fed
// from the host's fault signals, and the C runtime's signal when no handler
// takes the exception.
#include <signal.h>
#include <ucontext.h>
#include <cerrno>

#include <atomic>

#include <platform/os2.h>

#include "crt/signal_state.h"
#include "host/signal_numbers.h"

namespace platform {
namespace {

using os2::ULONG;

// The chain lives in the registering thread's own frames; only that thread
// and its own fault handler touch the head.
constinit thread_local os2::exception_registration* chain_head
    __attribute__((tls_model("initial-exec"))) = nullptr;

constexpr int fault_signals[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV};

// x86-64: the 128 bytes below the stack pointer may hold the interrupted
// function's data, and a function expects rsp % 16 == 8 at its first
// instruction (just after a call pushed the return address).
constexpr std::uintptr_t red_zone_size = 128;
// The saved registers of a signal's context that a handler reads and moves.
#if defined(__x86_64__)
constexpr int instruction_pointer = REG_RIP;
constexpr int stack_pointer = REG_RSP;
constexpr int frame_pointer = REG_RBP;
#elif defined(__i386__)
constexpr int instruction_pointer = REG_EIP;
constexpr int stack_pointer = REG_ESP;
constexpr int frame_pointer = REG_EBP;
#else
#error "no exception context for this processor"
#endif
constexpr std::uintptr_t stack_alignment = 16;
constexpr greg_t trap_flag = 0x100;
constexpr greg_t direction_flag = 0x400;
constexpr greg_t alignment_check_flag = 0x40000;
// Bits of the page-fault error code that the host reports with a fault.
constexpr greg_t page_fault_write = 0x2;
constexpr greg_t page_fault_instruction_fetch = 0x10;

// An access violation's report: access kind, then address.
constexpr ULONG access_violation_parameters = 2;

enum class install_state : int { none, installing, done };
std::atomic<install_state> dispatcher_state{install_state::none};

ULONG exception_number(int host_sig, int code) {
  switch (host_sig) {
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return os2::XCPT_INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
          return os2::XCPT_INTEGER_OVERFLOW;
        case FPE_FLTDIV:
          return os2::XCPT_FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return os2::XCPT_FLOAT_OVERFLOW;
        case FPE_FLTUND:
          return os2::XCPT_FLOAT_UNDERFLOW;
        case FPE_FLTRES:
          return os2::XCPT_FLOAT_INEXACT_RESULT;
        case FPE_FLTSUB:
          return os2::XCPT_ARRAY_BOUNDS_EXCEEDED;
        default:
          return os2::XCPT_FLOAT_INVALID_OPERATION;
      }
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? os2::XCPT_PRIVILEGED_INSTRUCTION
                                                      : os2::XCPT_ILLEGAL_INSTRUCTION;
    default:
      return os2::XCPT_ACCESS_VIOLATION;  // SIGSEGV, SIGBUS
  }
}

// The C runtime's signal for an exception nobody handled: the access
// violation is its SIGSEGV whatever host signal carried it.
int crt_signal_for(int host_sig) {
  switch (host_sig) {
    case SIGFPE:
      return crt::sig::fpe;
    case SIGILL:
      return crt::sig::ill;
    default:
      return crt::sig::segv;
  }
}

ULONG access_kind(const siginfo_t* info, const ucontext_t* context) {
  if (info->si_code != SEGV_MAPERR && info->si_code != SEGV_ACCERR) return os2::XCPT_UNKNOWN_ACCESS;
  const greg_t error = context->uc_mcontext.gregs[REG_ERR];
  if ((error & page_fault_instruction_fetch) != 0) return os2::XCPT_EXECUTE_ACCESS;
  return (error & page_fault_write) != 0 ? os2::XCPT_WRITE_ACCESS : os2::XCPT_READ_ACCESS;
}

void fill_report(os2::exception_report* report, int host_sig, const siginfo_t* info,
                 const ucontext_t* context) {
  report->ExceptionNum = exception_number(host_sig, info->si_code);
  report->fHandlerFlags = 0;
  report->nested = nullptr;
  report->ExceptionAddress =
      reinterpret_cast<void*>(context->uc_mcontext.gregs[instruction_pointer]);
  report->cParameters = 0;
  if (report->ExceptionNum == os2::XCPT_ACCESS_VIOLATION) {
    report->cParameters = access_violation_parameters;
    report->ExceptionInfo[0] = access_kind(info, context);
    report->ExceptionInfo[1] = reinterpret_cast<std::uintptr_t>(info->si_addr);
  }
}

os2::context_record context_of(const ucontext_t* context) {
  const greg_t* registers = context->uc_mcontext.gregs;
  return {static_cast<std::uintptr_t>(registers[instruction_pointer]),
          static_cast<std::uintptr_t>(registers[stack_pointer]),
          static_cast<std::uintptr_t>(registers[frame_pointer])};
}

// A fault this close to the stack pointer is the stack running into the
// guard below it: probes of large frames reach a page or more ahead.
constexpr std::uintptr_t overflow_reach = std::uintptr_t{64} * 1024;
// Room left below this handler's own frame when the fault stack is lent
// to the function a handler resumes at.
constexpr std::uintptr_t handler_margin = 4096;

bool is_stack_overflow(const siginfo_t* info, const os2::context_record& at_fault) {
  if (info->si_code != SEGV_MAPERR && info->si_code != SEGV_ACCERR) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t stack = at_fault.ctx_RegEsp;
  return address + overflow_reach >= stack && address <= stack + handler_margin;
}

// Where a function entered after an overflow runs: the thread's own stack
// has no room left, so it gets the unused part of the fault stack below
// this handler.  The handler's frames above are given up when it returns.
// Zero when the handler is not on the fault stack.
std::uintptr_t lent_fault_stack_top() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) == 0) return 0;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const auto bottom = reinterpret_cast<std::uintptr_t>(current.ss_sp);
  if (here < bottom + 2 * handler_margin) return 0;
  return here - handler_margin;
}

// The top of the stack a function entered at the depth of the fault runs
// on: below the red zone of the thread's own stack, or the lent fault stack
// when the thread overflowed its own.
std::uintptr_t entry_stack_top(const siginfo_t* info, const os2::context_record& at_fault) {
  if (is_stack_overflow(info, at_fault)) {
    if (const std::uintptr_t lent = lent_fault_stack_top(); lent != 0) return lent;
  }
  return at_fault.ctx_RegEsp - red_zone_size;
}

// Resumes the thread with the registers a handler asked for.  A new
// instruction pointer with the stack pointer left alone means "go on in
// that function at the depth of the fault": the function is entered as if
// called, below the red zone, with a null return address, and with the
// flags a function entry may rely on.
void resume_with(ucontext_t* context, const siginfo_t* info, const os2::context_record& at_fault,
                 const os2::context_record& wanted) {
  greg_t* registers = context->uc_mcontext.gregs;
  std::uintptr_t stack = wanted.ctx_RegEsp;
  if (wanted.ctx_RegEip != at_fault.ctx_RegEip && wanted.ctx_RegEsp == at_fault.ctx_RegEsp) {
    stack = (entry_stack_top(info, at_fault) & ~(stack_alignment - 1)) - sizeof(std::uintptr_t);
    *reinterpret_cast<std::uintptr_t*>(stack) = 0;
    registers[REG_EFL] &= ~(trap_flag | direction_flag | alignment_check_flag);
  }
  registers[instruction_pointer] = static_cast<greg_t>(wanted.ctx_RegEip);
  registers[stack_pointer] = static_cast<greg_t>(stack);
  registers[frame_pointer] = static_cast<greg_t>(wanted.ctx_RegEbp);
}

// Offers the exception to every handler of the thread's chain, newest
// first.  True when one of them answered continue-execution.
bool offer_to_chain(int host_sig, const siginfo_t* info, ucontext_t* context) {
  os2::exception_report report;
  fill_report(&report, host_sig, info, context);
  const os2::context_record at_fault = context_of(context);
  for (os2::exception_registration* entry = chain_head; entry != nullptr; entry = entry->prev) {
    os2::context_record registers = at_fault;
    if (entry->handler(&report, entry, &registers, nullptr) == os2::XCPT_CONTINUE_EXECUTION) {
      resume_with(context, info, at_fault, registers);
      return true;
    }
  }
  return false;
}

void on_processor_signal(int host_sig, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  auto* context = static_cast<ucontext_t*>(raw_context);
  if (info->si_code > 0) {
    // Raised by the processor for this thread's instruction.
    if (!offer_to_chain(host_sig, info, context)) {
      take_crt_fault_signal(crt_signal_for(host_sig), host_sig);
    }
  } else {
    // Sent, with kill or tgkill: an ordinary C runtime signal.
    take_crt_signal(host_sig, info, context);
  }
  errno = saved_errno;
}

bool registered(const os2::exception_registration* registration) {
  for (auto* entry = chain_head; entry != nullptr; entry = entry->prev) {
    if (entry == registration) return true;
  }
  return false;
}

}  // namespace

void install_processor_fault_dispatcher() {
  install_state seen = install_state::none;
  if (!dispatcher_state.compare_exchange_strong(seen, install_state::installing)) {
    // Another thread is installing it: wait the few system calls it takes.
    while (dispatcher_state.load() != install_state::done) {
    }
    return;
  }
  for (int host_sig : fault_signals) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_processor_signal;
    // On the alternate stack, so that a stack overflow can still be handled.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(host_sig, &action, nullptr);
  }
  dispatcher_state.store(install_state::done);
}

}  // namespace platform

namespace os2 {

APIRET DosSetExceptionHandler(exception_registration* registration) {
  using namespace platform;
  if (registration == nullptr || registration->handler == nullptr || registered(registration)) {
    return ERROR_INVALID_PARAMETER;
  }
  install_processor_fault_dispatcher();
  ensure_fault_stack();
  registration->prev = chain_head;
  chain_head = registration;
  return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(exception_registration* registration) {
  using namespace platform;
  if (registration == nullptr) return ERROR_INVALID_PARAMETER;
  if (chain_head == registration) {
    chain_head = registration->prev;
    return NO_ERROR;
  }
  for (exception_registration* entry = chain_head; entry != nullptr; entry = entry->prev) {
    if (entry->prev == registration) {
      // The record keeps its own link, so a walk standing on it goes on.
      entry->prev = registration->prev;
      return NO_ERROR;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace os2
