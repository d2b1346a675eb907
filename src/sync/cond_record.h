// Condition and condition-attribute records: what tests and debuggers may
// look at, without the library's internal calls.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

namespace tarnwell {

// The waiters word of a condition holds three fields, so that each change
// of them is one atomic read-modify-write and none of them can be seen
// apart from the others:
//   the count of threads between the start and the end of a wait (low bits);
//   the stragglers: threads counted when the latest broadcast came that have
//     not ended their wait yet (middle bits);
//   the broadcast generation, which each broadcast that finds a waiter
//     advances (high bits, wrapping).
// A waiter takes its generation in the same step that counts it, and a
// broadcast makes every counted thread a straggler in the same step that
// advances the generation: a waiter whose generation is no longer the
// current one is therefore exactly a straggler.  Twenty bits of count are
// far beyond the threads of one process; the generation wraps, and only a
// wait that outlives 2^24 broadcasts could mistake its generation.
constexpr unsigned COND_COUNT_BITS = 20;
constexpr std::uint64_t COND_COUNT_MASK = (std::uint64_t{1} << COND_COUNT_BITS) - 1;
constexpr unsigned COND_STRAGGLER_SHIFT = COND_COUNT_BITS;
constexpr unsigned COND_GENERATION_SHIFT = 2 * COND_COUNT_BITS;
constexpr std::uint64_t COND_ONE_WAITER = 1;
constexpr std::uint64_t COND_ONE_STRAGGLER = std::uint64_t{1} << COND_STRAGGLER_SHIFT;
constexpr std::uint64_t COND_ONE_GENERATION = std::uint64_t{1} << COND_GENERATION_SHIFT;

constexpr std::int32_t cond_waiter_count(std::uint64_t word) {
  return static_cast<std::int32_t>(word & COND_COUNT_MASK);
}
constexpr std::int32_t cond_straggler_count(std::uint64_t word) {
  return static_cast<std::int32_t>((word >> COND_STRAGGLER_SHIFT) & COND_COUNT_MASK);
}
constexpr std::uint32_t cond_generation(std::uint64_t word) {
  return static_cast<std::uint32_t>(word >> COND_GENERATION_SHIFT);
}

}  // namespace tarnwell

// One post-one event semaphore and the waiters word above.  The waiters
// change the word themselves, sometimes without the mutex, while
// broadcasters change it too.  destroy takes the event out while others may
// read it.
struct cond_record {
  std::uint32_t type;
  std::atomic<std::uint32_t> event;
  std::atomic<std::uint64_t> waiters;
};

struct condattr_record {
  std::uint32_t type;
};
