// Ending the whole process because of a signal: the report, then every
// other registered thread woken from its wait and killed, result code 3.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_wake.h"
#include "signal/signal_state.h"

namespace tarnwell {

namespace {

constexpr os2::ULONG TERMINATED_BY_SIGNAL = 3;
// What a thread gets when its attributes name no stack size.
constexpr std::uint32_t DEFAULT_STACK_SIZE = 0x10000;

// A thread that ran off its stack is the application's to fix, and the
// plain SIGSEGV line would not tell it so.
void write_overflow_line(const thread_record* record) {
  const std::uint32_t size =
      record->attr.stack_size != 0 ? record->attr.stack_size : DEFAULT_STACK_SIZE;
  crt::fprintf_stderr(
      "Thread %d overflowed its stack of %u bytes: give it a larger one with "
      "pthread_attr_setstacksize before pthread_create\n",
      static_cast<int>(record->tid), static_cast<unsigned>(size));
}

void write_report(int sig, const thread_record* record) {
  if (sig == SIGNAL_ABRT) {
    crt::fprintf_stderr("\nAbnormal program termination\n");
    return;
  }
  const auto number = static_cast<std::uint32_t>(sig);
  const char* name = number <= SIGNAL_LIMIT ? signal_table[number].name : nullptr;
  if (name != nullptr) {
    crt::fprintf_stderr("\nProcess terminated by %s in thread %d\n", name,
                        static_cast<int>(record->tid));
    if (sig == SIGNAL_SEGV && record->stack_overflowed) write_overflow_line(record);
  } else {
    // No such row can come here through the library's own paths; name it
    // the way the table names its unnamed numbers.
    crt::fprintf_stderr("\nProcess terminated by SIG%d in thread %d\n", sig,
                        static_cast<int>(record->tid));
  }
}

// The walk wakes the threads whose state has a step for the end of the
// process; running threads, the condition and join waits and ended threads
// (the caller among them) have none and are passed over.
bool state_is_woken(std::uint32_t state) {
  return wake_steps(state, wake_purpose::process_termination) != WAKE_NOTHING;
}

struct waiting_thread {
  thread_record* record;
  std::uint32_t state;  // as the walk saw it: the thread may leave it meanwhile
};

// Thread 1 is woken but never killed, so it may well enter a wait again
// while the walk goes on; it is woken once, or the walk could chase it for
// ever.
waiting_thread first_to_wake(bool initial_thread_woken) {
  for (thread_record* record = thread_list.load(std::memory_order_acquire); record != nullptr;
       record = record->next.load(std::memory_order_acquire)) {
    const std::uint32_t state = record->state.load(std::memory_order_acquire);
    if (!state_is_woken(state)) continue;
    if (initial_thread_woken && record->tid == INITIAL_THREAD_ID) continue;
    return {record, state};
  }
  return {nullptr, THREAD_RUNNING};
}

}  // namespace

// No lock and no guard: the caller runs ahead of the threads it wakes at
// the fixed-high class, and records are never freed under the walk.
void terminate_by_signal(int sig) {
  thread_record* caller = self();
  os2::DosSetPriority(os2::PRTYS_THREAD, os2::PRTYC_FOREGROUNDSERVER, 0, 0);
  caller->state.store(THREAD_DEAD, std::memory_order_release);
  write_report(sig, caller);

  bool initial_thread_woken = false;
  for (waiting_thread found = first_to_wake(false); found.record != nullptr;
       found = first_to_wake(initial_thread_woken)) {
    thread_record* record = found.record;
    wake_from_wait(record, found.state, wake_purpose::process_termination, 0);
    record->state.store(THREAD_RUNNING, std::memory_order_release);
    if (record->tid == INITIAL_THREAD_ID) {
      initial_thread_woken = true;
    } else if (os2::DosKillThread(record->tid) == os2::NO_ERROR) {
      record->state.store(THREAD_DEAD, std::memory_order_release);
    }
  }
  os2::DosExit(os2::EXIT_PROCESS, TERMINATED_BY_SIGNAL);
}

}  // namespace tarnwell
