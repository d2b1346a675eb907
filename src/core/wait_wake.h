// How a thread is woken out of each of its wait states: the one table of
// the state codes in core/thread_record.h against the steps that end the
// wait.  A new wait kind is one row here; signal/wake_from_wait.cpp carries
// the steps out.
#pragma once

#include <cstdint>

#include "core/thread_record.h"

namespace tarnwell {

// What ends a wait, as bits: a row may need two steps.
enum wake_step : std::uint32_t {
  WAKE_NOTHING = 0,
  // Raise delivery_pending, so that the thread's next safe point scans its
  // pending set.
  WAKE_SAFE_POINT = 1U << 0,
  // End the thread's own handle or socket call through the socket-cancel
  // entry (the wait object is the handle).
  WAKE_CANCEL_CALL = 1U << 1,
  // Raise delivery_pending only when the cancel above did not take: the
  // call then ends on its own and meets the safe point on its way out.
  WAKE_SAFE_POINT_IF_UNCANCELLED = 1U << 2,
  // Post the event semaphore the wait sleeps on (the wait object).
  WAKE_POST_EVENT = 1U << 3,
  // Release the semaphore of the mutex the thread waits for (the wait
  // object is the handle's address); leaves the mutex unusable.
  WAKE_RELEASE_MUTEX = 1U << 4,
  // Resume the suspended OS/2 thread.
  WAKE_RESUME = 1U << 5,
};

// Why the wait is ended.  The three callers differ on purpose, so the
// purpose picks the column.
enum class wake_purpose {
  // Another thread made a signal pending for this one.  The thread must
  // reach a safe point: a wait that can be ended is ended, and every other
  // state gets the safe-point mark, so that a thread that is running, or
  // whose wait cannot be cut short, delivers at its next safe point.
  signal_from_sender,
  // The C runtime interrupted the thread itself with a signal.  Its catcher
  // delivers (or defers to delivery_pending) right after the wake, so only
  // the wait needs ending; nothing is marked.
  signal_on_own_thread,
  // The process ends by a signal and the walk kills the thread right after.
  // The mutex and suspended states are released so that the kill meets a
  // thread that runs; the lock and handle waits get the mark alone, which
  // thread 1 (woken, never killed) meets at its next safe point; condition
  // and join waits, running and ended threads are passed over.
  process_termination,
};

struct wake_row {
  std::uint32_t from_sender;
  std::uint32_t on_own_thread;
  std::uint32_t for_termination;
};

constexpr wake_row wake_row_for(std::uint32_t state) {
  switch (state) {
    case THREAD_MUTEX_WAIT:
      return {WAKE_SAFE_POINT, WAKE_NOTHING, WAKE_RELEASE_MUTEX};
    case THREAD_READ_LOCK_WAIT:
    case THREAD_WRITE_LOCK_WAIT:
      return {WAKE_SAFE_POINT, WAKE_NOTHING, WAKE_SAFE_POINT};
    case THREAD_INPUT_WAIT:
    case THREAD_OUTPUT_WAIT:
      return {WAKE_CANCEL_CALL | WAKE_SAFE_POINT_IF_UNCANCELLED, WAKE_CANCEL_CALL, WAKE_SAFE_POINT};
    case THREAD_SELECT_WAIT:
      // The select wait looks at delivery_pending when its event is posted.
      return {WAKE_SAFE_POINT | WAKE_POST_EVENT, WAKE_POST_EVENT, WAKE_POST_EVENT};
    case THREAD_SLEEP_WAIT:
    case THREAD_SIGNAL_WAIT:
      return {WAKE_POST_EVENT, WAKE_POST_EVENT, WAKE_POST_EVENT};
    case THREAD_SUSPENDED:
      return {WAKE_SAFE_POINT, WAKE_NOTHING, WAKE_RESUME};
    default:  // running, the condition and join waits, ended
      return {WAKE_SAFE_POINT, WAKE_NOTHING, WAKE_NOTHING};
  }
}

constexpr std::uint32_t wake_steps(std::uint32_t state, wake_purpose purpose) {
  const wake_row row = wake_row_for(state);
  switch (purpose) {
    case wake_purpose::signal_from_sender:
      return row.from_sender;
    case wake_purpose::signal_on_own_thread:
      return row.on_own_thread;
    case wake_purpose::process_termination:
      return row.for_termination;
  }
  return WAKE_NOTHING;
}

// Carries out wake_steps(state, purpose) on record, state being what the
// caller read of record->state (signal/wake_from_wait.cpp).  A sender names
// the signal bits it made pending in for_signals: its cancel is then made
// only while one of them is still pending (see cancel_socket_wait).  0 cuts
// the call whatever is pending, for a wake on the thread's own behalf.  Safe
// in a signal handler.
void wake_from_wait(thread_record* record, std::uint32_t state, wake_purpose purpose,
                    std::uint32_t for_signals);

}  // namespace tarnwell
