// The one attempt on a mutex, per kind, that pthread_mutex_lock and
// pthread_mutex_trylock share: a lock is the attempt with an unlimited wait,
// a trylock the attempt without one.  Each call turns the outcome into its
// own answers: the attempt hands its outcome to the call's answer function,
// so that every path of it ends in a tail call and the lock's inline fast
// path, which is this attempt, needs no stack frame.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/mutex_fast_path.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "sync/mutex.h"

namespace tarnwell {

enum class mutex_wait : bool {
  // Never waits and never changes the caller's state.
  none,
  // Waits without limit in THREAD_MUTEX_WAIT, from just before the first
  // request until the last one returns.
  unlimited,
};

enum class take_outcome {
  // The caller holds the mutex (first or nested hold).
  held,
  // A fast mutex that the caller holds already: the refusal that comes back
  // at once, without a safe point.
  held_by_caller,
  // Another thread holds it (an attempt without a wait only).
  busy,
  // The semaphore request failed.
  request_failed,
  // Not a mutex: a null handle or record, or a destroyed one.
  invalid,
};

// What lock and trylock make of an outcome.
using take_answer = int (*)(thread_record* caller, take_outcome outcome);

// The state and what is waited on go in before the first request: the
// process-ending walk reads both to reach this semaphore and release it.
inline void enter_mutex_wait(mutex_wait wait, thread_record* caller, tw_pthread_mutex_t* m) {
  if (wait == mutex_wait::none) return;
  caller->wait_object.store(reinterpret_cast<std::uintptr_t>(m), std::memory_order_relaxed);
  caller->state.store(THREAD_MUTEX_WAIT, std::memory_order_release);
}

inline void leave_mutex_wait(mutex_wait wait, thread_record* caller) {
  if (wait == mutex_wait::none) return;
  caller->state.store(THREAD_RUNNING, std::memory_order_relaxed);
}

inline std::uint32_t request_timeout(mutex_wait wait) {
  return wait == mutex_wait::none ? os2::SEM_IMMEDIATE_RETURN : os2::SEM_INDEFINITE_WAIT;
}

// Under the default hook the caller holds the semaphore exactly when it is
// the owner (owner is set after the request and cleared before the
// release, by the same thread), so the semaphore's holder word answers "is
// owner the caller" without reading owner's line, which a waiting thread
// would take from the holder.  An application's hook sees every request,
// and owner answers instead.
inline bool caller_holds(thread_record* caller, mutex_record* record) {
  platform::semaphore_slot_words* slot = nullptr;
  if (default_mutex_request_hook()) slot = platform::mutex_slot_for_caller(record->semaphore);
  if (slot != nullptr) return platform::held_by_caller(slot);
  return record->owner.load(std::memory_order_relaxed) == caller;
}

// The rest of a fast attempt whose inline take found the semaphore held or
// could not be made: straight to the hook, since another attempt at once
// would only take the line from the holder.  Out of line, and the answer
// with it, so that the inline attempt reaches it by a tail call.
template <take_answer ANSWER>
[[gnu::noinline]] int take_fast_through_hook(thread_record* caller, mutex_record* record,
                                             mutex_wait wait) {
  const std::uint32_t r =
      mutex_request_hook.load(std::memory_order_relaxed)(record->semaphore, request_timeout(wait));
  leave_mutex_wait(wait, caller);
  if (r != os2::NO_ERROR) {
    // Without a wait any refusal looks like a held mutex; a waiting request
    // that fails is a fault of the semaphore.
    return ANSWER(caller,
                  wait == mutex_wait::none ? take_outcome::busy : take_outcome::request_failed);
  }
  record->owner.store(caller, std::memory_order_relaxed);
  return ANSWER(caller, take_outcome::held);
}

// A fast attempt whose swap did not take the mutex: the caller's own hold
// is refused at once, anything else goes to the hook.  Looked at only now,
// after the swap, so that a thread that runs into the lock again finds it
// at its first touch of the lock's line; the wait state that went in for
// the swap comes out before the refusal.
template <take_answer ANSWER>
[[gnu::noinline]] int take_fast_refused(thread_record* caller, mutex_record* record,
                                        mutex_wait wait, platform::swap_take taken) {
  if (taken == platform::swap_take::stale) platform::give_back_stale_take(record->semaphore);
  if (caller_holds(caller, record)) {
    leave_mutex_wait(wait, caller);
    return ANSWER(caller, take_outcome::held_by_caller);
  }
  return take_fast_through_hook<ANSWER>(caller, record, wait);
}

template <take_answer ANSWER>
inline int take_fast(thread_record* caller, tw_pthread_mutex_t* m, mutex_record* record,
                     mutex_wait wait) {
  // The swap first, and nothing of the lock's line or of owner's looked at
  // before it (take_mutex_swap_first says why); the caller's own hold shows
  // as a refused swap.
  enter_mutex_wait(wait, caller, m);
  const platform::swap_take taken = default_mutex_request_hook()
                                        ? platform::take_mutex_swap_first(record->semaphore)
                                        : platform::swap_take::refused;
  if (taken != platform::swap_take::taken) [[unlikely]]
    return take_fast_refused<ANSWER>(caller, record, wait, taken);
  leave_mutex_wait(wait, caller);
  record->owner.store(caller, std::memory_order_relaxed);
  return ANSWER(caller, take_outcome::held);
}

template <take_answer ANSWER>
int take_recursive(thread_record* caller, tw_pthread_mutex_t* m, mutex_record* record,
                   mutex_wait wait) {
  // Only the holder writes owner, so seeing ourselves here is exact: a
  // nested hold only counts, and asks the semaphore nothing (the semaphore
  // never nests, and the holder's own request would only time out).
  if (record->owner.load(std::memory_order_relaxed) == caller) {
    ++record->count;
    return ANSWER(caller, take_outcome::held);
  }
  enter_mutex_wait(wait, caller, m);
  std::uint32_t r = request_mutex_semaphore(record->semaphore, os2::SEM_IMMEDIATE_RETURN);
  if (r == os2::ERROR_TIMEOUT && wait == mutex_wait::unlimited) {
    r = request_mutex_semaphore(record->semaphore, os2::SEM_INDEFINITE_WAIT);
  }
  leave_mutex_wait(wait, caller);
  if (r == os2::NO_ERROR) {
    record->owner.store(caller, std::memory_order_relaxed);
    record->count = 0;
    return ANSWER(caller, take_outcome::held);
  }
  if (r == os2::ERROR_TIMEOUT) {
    // A time-out of the unlimited request (only an application's hook
    // answers so) is read as the nested lock the answer stands for.
    return ANSWER(caller, wait == mutex_wait::unlimited ? take_outcome::held : take_outcome::busy);
  }
  return ANSWER(caller, take_outcome::request_failed);
}

// The kind dispatch, written once.
template <take_answer ANSWER>
int take_mutex(thread_record* caller, tw_pthread_mutex_t* m, mutex_record* record,
               mutex_wait wait) {
  if (record == nullptr) return ANSWER(caller, take_outcome::invalid);
  switch (record->kind.load(std::memory_order_relaxed)) {
    case MUTEX_KIND_FAST:
      return take_fast<ANSWER>(caller, m, record, wait);
    case MUTEX_KIND_RECURSIVE:
      return take_recursive<ANSWER>(caller, m, record, wait);
    default:
      return ANSWER(caller, take_outcome::invalid);
  }
}

}  // namespace tarnwell
