/*
 * Turns the platform's waits and wakes into futex system calls on a 32-bit word private to the
 * process. A caller computes its deadline once and passes the same one to each wait of its loop,
 * so early wake-ups don't lengthen the total time. Waits and wakes alike put errno back as they
 * found it.
 */
#include "host/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <platform/os2.h>

namespace platform {
namespace {

constexpr long nanoseconds_per_second = 1000000000L;
constexpr long nanoseconds_per_ms = 1000000L;
constexpr std::uint32_t ms_per_second = 1000;

long futex_call(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value,
                const timespec* limit, std::uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
  // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock, so a
  // wait that is woken early and goes back to sleep keeps its deadline.
  return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG,
                 value, limit, nullptr, bits);
}

}  // namespace

deadline deadline_after_ms(std::uint32_t timeout_ms) {
  deadline limit{};
  if (timeout_ms == os2::SEM_INDEFINITE_WAIT) {
    limit.never = true;
    return limit;
  }
  clock_gettime(CLOCK_MONOTONIC, &limit.at);
  limit.at.tv_sec += static_cast<time_t>(timeout_ms / ms_per_second);
  // For 2750 ms the whole seconds add 2 and the rest adds 750000000 ns. If the clock's nanoseconds
  // stood at 400000000, the sum of 1150000000 carries one second and leaves 150000000. Without the
  // carry the kernel would refuse the time as invalid, and futex_wait would report that as woken.
  // The sum stays below 2000000000, so it also fits a 32-bit long.
  limit.at.tv_nsec += static_cast<long>(timeout_ms % ms_per_second) * nanoseconds_per_ms;
  if (limit.at.tv_nsec >= nanoseconds_per_second) {
    limit.at.tv_sec += 1;
    limit.at.tv_nsec -= nanoseconds_per_second;
  }
  return limit;
}

bool deadline_passed(const deadline& limit) {
  if (limit.never) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > limit.at.tv_sec ||
         (now.tv_sec == limit.at.tv_sec && now.tv_nsec >= limit.at.tv_nsec);
}

wait_result futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                       const deadline& limit) {
  const int saved_errno = errno;
  const long result =
      futex_call(word, FUTEX_WAIT_BITSET, expected, limit.never ? nullptr : &limit.at);
  // errno must be read before it is restored. A word that no longer holds expected, or a signal,
  // also fails the call but counts as woken, so the caller checks its condition again.
  const bool timed_out = result != 0 && errno == ETIMEDOUT;
  errno = saved_errno;
  return timed_out ? wait_result::timed_out : wait_result::woken;
}

wait_result futex_wait_bits(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                            const deadline& limit, std::uint32_t bits) {
  const int saved_errno = errno;
  const long result =
      futex_call(word, FUTEX_WAIT_BITSET, expected, limit.never ? nullptr : &limit.at, bits);
  const bool timed_out = result != 0 && errno == ETIMEDOUT;
  errno = saved_errno;
  return timed_out ? wait_result::timed_out : wait_result::woken;
}

void futex_wake_bits(std::atomic<std::uint32_t>& word, int count, std::uint32_t bits) {
  const int saved_errno = errno;
  futex_call(word, FUTEX_WAKE_BITSET, static_cast<std::uint32_t>(count), nullptr, bits);
  errno = saved_errno;
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  futex_wait(word, expected, deadline{{}, true});
}

void futex_wake(std::atomic<std::uint32_t>& word, int count) {
  const int saved_errno = errno;
  futex_call(word, FUTEX_WAKE, static_cast<std::uint32_t>(count), nullptr);
  errno = saved_errno;
}

}  // namespace platform
