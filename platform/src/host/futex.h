// The host's futex, behind three calls.  Every blocking wait of the platform
// goes through here; nothing else in the platform makes the system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace platform {

// A point on the monotonic clock, or "never" for a wait without limit.
struct deadline {
  timespec at;
  bool never;
};

// The deadline that lies timeout_ms from now; SEM_INDEFINITE_WAIT gives
// "never".
deadline deadline_after_ms(std::uint32_t timeout_ms);
// True once the monotonic clock has reached the deadline.
bool deadline_passed(const deadline& limit);

enum class wait_result { woken, timed_out };

// Blocks while *word holds expected, until woken or until the deadline.  A
// wake-up may be spurious (a signal, a change of the word): callers re-check
// their condition in a loop.
wait_result futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                       const deadline& limit);
// futex_wait without a deadline.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected);
// Wakes up to count waiters of word (all of them for wake_all).
void futex_wake(std::atomic<std::uint32_t>& word, int count);
constexpr int wake_one = 1;
constexpr int wake_all = 0x7FFFFFFF;

// The same, for waiters that share a word but want only their own
// wake-ups: a wait ends only for a wake whose bits meet its own (bits must
// not be 0).  Sparing the others does not make wake-ups exact; callers still
// re-check in a loop.
wait_result futex_wait_bits(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                            const deadline& limit, std::uint32_t bits);
void futex_wake_bits(std::atomic<std::uint32_t>& word, int count, std::uint32_t bits);

// The same for a 32-bit atomic of an enumeration: the kernel sees only the
// word.
template <typename T>
wait_result futex_wait(std::atomic<T>& word, T expected, const deadline& limit) {
  static_assert(sizeof(std::atomic<T>) == sizeof(std::uint32_t));
  return futex_wait(reinterpret_cast<std::atomic<std::uint32_t>&>(word),
                    static_cast<std::uint32_t>(expected), limit);
}
template <typename T>
void futex_wait(std::atomic<T>& word, T expected) {
  futex_wait(word, expected, deadline{{}, true});
}
template <typename T>
void futex_wake(std::atomic<T>& word, int count) {
  static_assert(sizeof(std::atomic<T>) == sizeof(std::uint32_t));
  futex_wake(reinterpret_cast<std::atomic<std::uint32_t>&>(word), count);
}

}  // namespace platform
