// The wait that select, _sleep and _sleep2 make on their private event
// semaphore, which a signal sender posts to end it early.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"

namespace tarnwell {

// Milliseconds of the longest wait that still ends by itself: the next value
// up means no limit.
constexpr std::uint32_t LONGEST_TIMED_WAIT = os2::SEM_INDEFINITE_WAIT - 1;

// A wait time computed in wider arithmetic, clamped so that an overlong one
// becomes the longest timed wait instead of wrapping into a short one or
// into no limit at all.
inline std::uint32_t clamped_wait_ms(std::uint64_t ms) {
  return ms > LONGEST_TIMED_WAIT ? LONGEST_TIMED_WAIT : static_cast<std::uint32_t>(ms);
}

// Milliseconds of the C runtime's clock, for the part of a wait still to go.
inline std::int64_t clock_ms() {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
  crt::gettimeofday(&seconds, &microseconds);
  return seconds * 1000 + microseconds / 1000;
}

// Waits on event, a post-one semaphore, in the given state, until the time
// runs out, a signal sender posts it, or answered() holds after a post.
// Answers 0 for a post, ERROR_TIMEOUT when the time ran out.
//
// A sender posts only a thread it sees in the waiting state.  One that made
// a signal pending just before the state was stored has posted nothing, so
// the pending set is looked at once the state is in place: the sender sets
// its bit before it reads the state again, this thread stores the state
// before it reads the bits, and at least one of the two sees the other.  A
// signal found that way ends the wait as a post would, and leaves
// delivery_pending raised so that the caller delivers it.
//
// A post that finds nothing pending and nothing answered was meant for an
// earlier wait of this thread: a sender that saw the thread in that wait
// and looked again once it had moved on into this one.  It is not a signal,
// so the wait goes on for the rest of its time.
template <typename Answered>
os2::APIRET wait_interruptibly(thread_record* record, os2::HEV event, std::uint32_t state,
                               std::uint32_t timeout_ms, Answered answered) {
  record->wait_object.store(event, std::memory_order_relaxed);
  record->state.store(state, std::memory_order_seq_cst);
  const ::signal_state& signals = record->signal_state;
  const bool deliverable = (signals.pending.load(std::memory_order_seq_cst) &
                            ~signals.blocked.load(std::memory_order_relaxed)) != 0;
  os2::APIRET result = os2::NO_ERROR;
  if (deliverable) {
    record->delivery_pending.fetch_add(1, std::memory_order_relaxed);
  } else {
    const bool timed = timeout_ms != os2::SEM_INDEFINITE_WAIT;
    const std::int64_t deadline = timed ? clock_ms() + timeout_ms : 0;
    std::uint32_t left = timeout_ms;
    for (;;) {
      result = wait_event_semaphore(event, left);
      if (result != os2::NO_ERROR || answered() ||
          signals.pending.load(std::memory_order_seq_cst) != 0) {
        break;
      }
      if (!timed) continue;
      const std::int64_t still = deadline - clock_ms();
      if (still <= 0) {
        result = os2::ERROR_TIMEOUT;
        break;
      }
      left = static_cast<std::uint32_t>(still);
    }
  }
  record->state.store(THREAD_RUNNING, std::memory_order_seq_cst);
  return result;
}

}  // namespace tarnwell
