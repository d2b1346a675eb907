// DosWaitThread, DosSleep, DosGetInfoBlocks, DosSetPriority and DosExit,
// and the finish of a thread that its joiners wait for.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <platform/os2.h>
#include <platform/thread_finish.h>

#include "host/futex.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

constexpr std::uint32_t class_shift = 8;
constexpr std::uint32_t class_mask = 0xFF;
constexpr std::uint32_t level_mask = 0x1F;
constexpr long nanoseconds_per_ms = 1000000L;
constexpr long nanoseconds_per_second = 1000000000L;

std::uint32_t priority_word(std::uint32_t priority_class, std::int32_t level) {
  const std::int32_t clamped = std::clamp<std::int32_t>(level, 0, os2::PRTYD_MAXIMUM);
  return priority_class << class_shift | static_cast<std::uint32_t>(clamped);
}

// A new class starts its level at the change; the same class moves it.
void change_priority(platform_thread* target, os2::ULONG priority_class, os2::LONG change) {
  std::atomic_ref<os2::ULONG> word(target->info_system.priority);
  os2::ULONG seen = word.load();
  os2::ULONG wanted;
  do {
    const std::uint32_t old_class = (seen >> class_shift) & class_mask;
    const auto old_level = static_cast<std::int32_t>(seen & level_mask);
    const bool same_class = priority_class == os2::PRTYC_NOCHANGE || priority_class == old_class;
    wanted = same_class ? priority_word(old_class, old_level + change)
                        : priority_word(priority_class, change);
  } while (!word.compare_exchange_weak(seen, wanted));
}

timespec monotonic_after_ms(os2::ULONG ms) {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  at.tv_sec += static_cast<time_t>(ms / 1000);
  at.tv_nsec += static_cast<long>(ms % 1000) * nanoseconds_per_ms;
  if (at.tv_nsec >= nanoseconds_per_second) {
    at.tv_sec += 1;
    at.tv_nsec -= nanoseconds_per_second;
  }
  return at;
}

os2::process_info_block process_block;

// Sleeps until word (the target's ended or finished) is no longer 0.
// Counted in before the look, so that the change either sees the count and
// wakes, or has already shown itself here.
void wait_while_zero(platform_thread* self, platform_thread* target,
                     std::atomic<std::uint32_t>& word) {
  if (word.load() != 0) return;
  blocking_wait waiting(self);
  target->end_watchers.fetch_add(1);
  while (word.load() == 0) futex_wait(word, std::uint32_t{0});
  target->end_watchers.fetch_sub(1);
}

}  // namespace

os2::APIRET wait_thread_finished(os2::TID tid) {
  platform_thread* target = find_thread(tid);
  platform_thread* self = current_thread();
  if (target == nullptr || target == self) return os2::ERROR_INVALID_THREADID;
  wait_while_zero(self, target, target->finished);
  return os2::NO_ERROR;
}

// The thread lives on for a while: only its waiters are let go.
void finish_calling_thread() {
  platform_thread* self = current_thread();
  if (self->finished.exchange(1) == 0 && self->end_watchers.load() != 0) {
    futex_wake(self->finished, wake_all);
  }
}

}  // namespace platform

namespace os2 {

using namespace platform;

// Waiting for "any thread" (id 0) is not offered.  A thread cannot wait for
// its own end.
APIRET DosWaitThread(TID* tid, ULONG option) {
  if (tid == nullptr || (option != DCWW_WAIT && option != DCWW_NOWAIT)) {
    return ERROR_INVALID_PARAMETER;
  }
  platform_thread* target = find_thread(*tid);
  platform_thread* self = current_thread();
  if (target == nullptr || target == self) return ERROR_INVALID_THREADID;
  if (target->ended.load() != 0) return NO_ERROR;
  if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
  wait_while_zero(self, target, target->ended);
  return NO_ERROR;
}

APIRET DosSleep(ULONG ms) {
  if (ms == 0) {
    sched_yield();
    return NO_ERROR;
  }
  blocking_wait sleeping(current_thread());
  const timespec wake_at = monotonic_after_ms(ms);
  const int saved_errno = errno;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake_at, nullptr) == EINTR) {
  }
  errno = saved_errno;
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(thread_info_block** thread_block, process_info_block** process_block) {
  if (thread_block != nullptr) {
    platform_thread* const self = current_thread();
    learn_stack_bounds(self);
    *thread_block = &self->info_block;
  }
  if (process_block != nullptr) {
    platform::process_block.process_id = static_cast<ULONG>(getpid());
    platform::process_block.parent_id = static_cast<ULONG>(getppid());
    *process_block = &platform::process_block;
  }
  return NO_ERROR;
}

// Only the thread scope is offered: the library sets its own threads'
// priorities one by one.  The host scheduler is left alone; the word is what
// the library reads back.
APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG level_change, ULONG id) {
  if (scope != PRTYS_THREAD) return ERROR_INVALID_SCOPE;
  if (priority_class > PRTYC_FOREGROUNDSERVER) return ERROR_INVALID_PCLASS;
  platform_thread* target = id == 0 ? current_thread() : find_thread(id);
  if (target == nullptr || target->state.load() == run_state::ended) return ERROR_INVALID_THREADID;
  change_priority(target, priority_class, level_change);
  return NO_ERROR;
}

// Any action other than EXIT_THREAD ends the process.
void DosExit(ULONG action, ULONG result) {
  if (action == EXIT_THREAD) pthread_exit(nullptr);
  _exit(static_cast<int>(result));
}

}  // namespace os2
