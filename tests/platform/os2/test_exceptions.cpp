// Contracts of processor exceptions: each thread's chain of exception
// handlers, resuming a thread where a handler says, and the C runtime's
// signal when no handler takes the exception.  Paths that end the process
// run in child processes.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_capture.h"
#include "host_signal_tools.h"

using namespace os2;
using test_support::run_in_child;

namespace {

// A write to this address always faults: the lowest page is never mapped.
constexpr std::uintptr_t unmapped_address = 16;
constexpr std::uintptr_t red_zone_size = 128;
constexpr std::uintptr_t stack_alignment = 16;

// What the last handler call saw; read by the continuation.
struct seen_fault {
  ULONG number;
  ULONG flags;
  ULONG parameters;
  std::uintptr_t access;
  std::uintptr_t address;
  std::uintptr_t stack_at_fault;
};
seen_fault seen;
void (*continuation_target)() = nullptr;

[[noreturn]] void report_and_exit() {
  // The frame address is the stack pointer right after the entry's push of
  // the frame pointer, two words below the 16-aligned stack of the call:
  // the call pushed the return address, the entry the frame pointer.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t call_stack = frame + 2 * sizeof(std::uintptr_t);
  std::fprintf(stderr, "resumed: number %08x flags %u aligned %d below red zone %d\n", seen.number,
               seen.flags, call_stack % stack_alignment == 0,
               frame + red_zone_size <= seen.stack_at_fault);
  std::exit(0);
}

ULONG redirect(exception_report* report, exception_registration*, context_record* context, void*) {
  seen = {report->ExceptionNum,     report->fHandlerFlags,    report->cParameters,
          report->ExceptionInfo[0], report->ExceptionInfo[1], context->ctx_RegEsp};
  context->ctx_RegEip = reinterpret_cast<std::uintptr_t>(continuation_target);
  return XCPT_CONTINUE_EXECUTION;
}

// Read through a volatile, so that the compiler neither sees the fault
// coming nor moves it.
volatile std::uintptr_t fault_address = unmapped_address;
__attribute__((noinline)) void write_unmapped() {
  *reinterpret_cast<volatile int*>(fault_address) = 1;
}

// Both operands volatile: a constant dividend lets the compiler replace the
// division by a comparison that never faults.
volatile int dividend = 7;
volatile int zero = 0;
volatile int quotient = 0;
// Not instrumented: the undefined-behaviour checker would report the
// division before the processor could fault on it.
__attribute__((no_sanitize("integer-divide-by-zero"))) void divide_by_zero() {
  quotient = dividend / zero;
}
void illegal_instruction() { __builtin_trap(); }

struct fault_case {
  const char* name;
  void (*fault)();
  ULONG number;
};

void PrintTo(const fault_case& each, std::ostream* out) { *out << each.name; }

class Redirect : public ::testing::TestWithParam<fault_case> {};

TEST_P(Redirect, AHandlerResumesTheThreadInAContinuationBelowTheRedZone) {
  const fault_case& each = GetParam();
  const auto outcome = run_in_child([&] {
    exception_registration registration{nullptr, redirect};
    continuation_target = report_and_exit;
    if (DosSetExceptionHandler(&registration) != NO_ERROR) return;
    each.fault();
  });
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "resumed: number %08x flags 0 aligned 1 below red zone 1\n", each.number);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.standard_error, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Redirect,
    ::testing::Values(fault_case{"AccessViolation", write_unmapped, XCPT_ACCESS_VIOLATION},
                      fault_case{"DivisionByZero", divide_by_zero, XCPT_INTEGER_DIVIDE_BY_ZERO},
                      fault_case{"IllegalInstruction", illegal_instruction,
                                 XCPT_ILLEGAL_INSTRUCTION}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

[[noreturn]] void report_access_and_exit() {
  std::fprintf(stderr, "parameters %u access %lu address %lu\n", seen.parameters,
               static_cast<unsigned long>(seen.access), static_cast<unsigned long>(seen.address));
  std::exit(0);
}

TEST(Exceptions, AnAccessViolationReportsTheKindOfAccessAndTheAddress) {
  const auto outcome = run_in_child([] {
    exception_registration registration{nullptr, redirect};
    continuation_target = report_access_and_exit;
    if (DosSetExceptionHandler(&registration) != NO_ERROR) return;
    write_unmapped();
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.standard_error, "parameters 2 access 2 address 16\n");
}

// Continue-execution with the registers as they were retries the faulting
// instruction, which works once the handler has removed the cause.
std::atomic<void*> guarded_page{nullptr};

ULONG open_the_page(exception_report* report, exception_registration*, context_record*, void*) {
  if (report->ExceptionNum != XCPT_ACCESS_VIOLATION) return XCPT_CONTINUE_SEARCH;
  mprotect(guarded_page.load(), static_cast<std::size_t>(getpagesize()), PROT_READ | PROT_WRITE);
  return XCPT_CONTINUE_EXECUTION;
}

TEST(Exceptions, ContinueExecutionUnchangedRetriesTheInstruction) {
  const std::size_t page = static_cast<std::size_t>(getpagesize());
  void* memory = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  guarded_page.store(memory);
  exception_registration registration{nullptr, open_the_page};
  ASSERT_EQ(DosSetExceptionHandler(&registration), NO_ERROR);

  *static_cast<volatile int*>(memory) = 7;

  EXPECT_EQ(DosUnsetExceptionHandler(&registration), NO_ERROR);
  EXPECT_EQ(*static_cast<volatile int*>(memory), 7);
  munmap(memory, page);
}

// Continue-search walks the chain newest first and ends in the C runtime's
// SIGSEGV, run on the faulting thread.
std::atomic<int> calls{0};
char call_order[8];
std::atomic<int> faulting_thread{0};

ULONG pass_on_inner(exception_report*, exception_registration*, context_record*, void*) {
  call_order[calls.fetch_add(1)] = 'i';
  return XCPT_CONTINUE_SEARCH;
}
ULONG pass_on_outer(exception_report*, exception_registration*, context_record*, void*) {
  call_order[calls.fetch_add(1)] = 'o';
  return XCPT_CONTINUE_SEARCH;
}

void crt_segv_handler(int sig) {
  std::fprintf(stderr, "chain %.*s, then C runtime signal %d on the faulting thread: %s\n",
               calls.load(), call_order, sig,
               crt::gettid() == faulting_thread.load() ? "yes" : "no");
  _exit(0);
}

void fault_through_two_handlers(void*) {
  faulting_thread.store(crt::gettid());
  exception_registration outer{nullptr, pass_on_outer};
  exception_registration inner{nullptr, pass_on_inner};
  DosSetExceptionHandler(&outer);
  DosSetExceptionHandler(&inner);
  write_unmapped();
}

TEST(Exceptions, ContinueSearchReachesTheCrtSigsegvOnTheFaultingThread) {
  const auto outcome = run_in_child([] {
    crt::signal(crt::sig::segv, crt_segv_handler);
    if (platform_test::start(fault_through_two_handlers) == static_cast<TID>(-1)) return;
    std::this_thread::sleep_for(platform_test::patience);
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.standard_error,
            "chain io, then C runtime signal 11 on the faulting thread: yes\n");
}

void crt_fpe_handler(int sig) {
  std::fprintf(stderr, "C runtime signal %d\n", sig);
  _exit(0);
}

TEST(Exceptions, AnUnhandledDivisionByZeroRaisesTheCrtSigfpe) {
  const auto outcome = run_in_child([] {
    crt::signal(crt::sig::fpe, crt_fpe_handler);
    divide_by_zero();
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.standard_error, "C runtime signal 8\n");
}

void returning_handler(int) { std::fputs("handler returned\n", stderr); }

void fault_past_a_passing_handler() {
  exception_registration outer{nullptr, pass_on_outer};
  DosSetExceptionHandler(&outer);
  write_unmapped();
}

void fault_with_a_returning_crt_handler() {
  crt::signal(crt::sig::segv, returning_handler);
  write_unmapped();
}

void fault_with_the_crt_default() {
  crt::signal(crt::sig::segv, crt::sig_dfl);
  write_unmapped();
}

void divide_with_the_crt_default() {
  crt::signal(crt::sig::fpe, crt::sig_dfl);
  divide_by_zero();
}

// With the C runtime's default, or with a handler that returns (the
// instruction cannot be resumed), the process ends as the host ends it for
// the fault.
TEST(ExceptionsDeathTest, AFaultNobodyTakesEndsTheProcessAsTheHostWould) {
  EXPECT_EXIT(fault_with_the_crt_default(), ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EXIT(fault_past_a_passing_handler(), ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EXIT(fault_with_a_returning_crt_handler(), ::testing::KilledBySignal(SIGSEGV),
              "^handler returned\n$");
  EXPECT_EXIT(divide_with_the_crt_default(), ::testing::KilledBySignal(SIGFPE), "^$");
}

void register_redirect() {
  static exception_registration registration{nullptr, redirect};
  continuation_target = report_and_exit;
  DosSetExceptionHandler(&registration);
}

void fault_on_another_thread() {
  register_redirect();
  std::thread other(write_unmapped);
  other.join();
}

void fault_after_unset() {
  exception_registration registration{nullptr, redirect};
  continuation_target = report_and_exit;
  DosSetExceptionHandler(&registration);
  DosUnsetExceptionHandler(&registration);
  write_unmapped();
}

// Each thread has a chain of its own: a handler registered on one thread is
// never asked about another thread's fault, and an unset one is asked no
// more.
TEST(ExceptionsDeathTest, OnlyTheFaultingThreadsOwnChainIsAsked) {
  EXPECT_EXIT(fault_on_another_thread(), ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_EXIT(fault_after_unset(), ::testing::KilledBySignal(SIGSEGV), "^$");
}

TEST(Exceptions, RegistrationRefusesWhatItCannotChain) {
  EXPECT_EQ(DosSetExceptionHandler(nullptr), ERROR_INVALID_PARAMETER);
  exception_registration no_handler{nullptr, nullptr};
  EXPECT_EQ(DosSetExceptionHandler(&no_handler), ERROR_INVALID_PARAMETER);

  exception_registration outer{nullptr, pass_on_outer};
  exception_registration inner{nullptr, pass_on_inner};
  ASSERT_EQ(DosSetExceptionHandler(&outer), NO_ERROR);
  EXPECT_EQ(DosSetExceptionHandler(&outer), ERROR_INVALID_PARAMETER);  // a cycle otherwise
  ASSERT_EQ(DosSetExceptionHandler(&inner), NO_ERROR);
  EXPECT_EQ(inner.prev, &outer);

  EXPECT_EQ(DosUnsetExceptionHandler(&outer), NO_ERROR);  // from the middle of the chain
  EXPECT_EQ(DosUnsetExceptionHandler(&outer), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosUnsetExceptionHandler(&inner), NO_ERROR);
  EXPECT_EQ(DosUnsetExceptionHandler(nullptr), ERROR_INVALID_PARAMETER);
}

// Where a started thread's fault stack lies, as the thread itself sees it:
// it must begin at the lowest byte of the thread's stack, also on a stack
// that the host lends again after a thread that asked for more has ended.
// Higher up, it would leave room below it where a routine that ran that far
// would take a signal on the fault stack's top, over its own frames.
struct fault_stack_place {
  std::uintptr_t stack_size = 0;
  bool at_low_end = false;
  bool came_with_one = false;  // such a thread keeps its own
  std::atomic<bool> found{false};
  std::atomic<bool> hold{false};  // the thread keeps its stack while set
};

void find_fault_stack(void* out) {
  auto* place = static_cast<fault_stack_place*>(out);
  exception_registration registration{nullptr, pass_on_outer};
  stack_t current{};
  thread_info_block* own = nullptr;
  place->came_with_one =
      sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
  if (DosSetExceptionHandler(&registration) == NO_ERROR && sigaltstack(nullptr, &current) == 0 &&
      DosGetInfoBlocks(&own, nullptr) == NO_ERROR) {
    place->stack_size = reinterpret_cast<std::uintptr_t>(own->stack_base) -
                        reinterpret_cast<std::uintptr_t>(own->stack_limit);
    place->at_low_end = current.ss_sp == own->stack_limit;
    DosUnsetExceptionHandler(&registration);
  }
  place->found = true;
  platform_test::eventually([place] { return !place->hold.load(); });
}

int start_finding(fault_stack_place& place, unsigned stack_size) {
  const int tid = crt::begin_thread(find_fault_stack, nullptr, stack_size, &place);
  EXPECT_GT(tid, 0);
  EXPECT_TRUE(platform_test::eventually([&place] { return place.found.load(); }));
  return tid;
}

void let_go(fault_stack_place& place, int tid) {
  place.hold = false;
  if (tid > 0) {
    EXPECT_TRUE(platform_test::ended_in_time(static_cast<TID>(tid)));
  }
}

TEST(FaultStack, LiesAtTheLowEndOfAStartedThreadsStackAlsoWhenTheHostLendsALargerOne) {
  // Sizes that the sanitizers' larger smallest stack does not make equal,
  // and close enough for the host to lend the larger to a thread asking
  // for the smaller.
  constexpr unsigned SMALLER = 1U << 20;
  constexpr unsigned LARGER = 2U << 20;
  constexpr int ROUNDS = 20;
  bool lent_larger = false;
  for (int round = 0; round < ROUNDS && !lent_larger; ++round) {
    // Holding a fresh stack of the smaller size, so that the host has only
    // the larger one to lend once its thread has gone.
    fault_stack_place fresh;
    fresh.hold = true;
    const int holder = start_finding(fresh, SMALLER);
    if (fresh.came_with_one) {
      let_go(fresh, holder);
      GTEST_SKIP() << "threads come with an alternate stack of their own (a sanitizer's)";
    }
    fault_stack_place larger;
    let_go(larger, start_finding(larger, LARGER));
    DosSleep(10);  // the host lends a stack again once its thread is gone
    fault_stack_place lent;
    let_go(lent, start_finding(lent, SMALLER));
    let_go(fresh, holder);
    EXPECT_TRUE(fresh.at_low_end && larger.at_low_end && lent.at_low_end) << "round " << round;
    lent_larger = lent.stack_size > fresh.stack_size;
  }
  if (!lent_larger) GTEST_SKIP() << "the host never lent the larger stack again";
}

}  // namespace
