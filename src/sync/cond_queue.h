// The guard of a condition's queue and the queue operations made under it.
#pragma once

#include <atomic>

#include <platform/os2.h>

#include "sync/cond_record.h"

namespace tarnwell {

constexpr std::uint32_t COND_GUARD_FREE = 0;
constexpr std::uint32_t COND_GUARD_HELD = 1;

// Spins, then yields, until the guard is free and taken.
void cond_guard_contended(cond_record* record);

// The guard is held for a few loads and stores and the posts of the waiters
// it releases, so a taken guard is waited for by spinning, then yielding,
// rather than sleeping.  Its holder is inside a
// must-complete section: a kill cannot end it, and no signal handler of its
// own can run and want the guard again, with the guard held.
inline void cond_guard_enter(cond_record* record) {
  os2::DosEnterMustComplete(nullptr);
  if (record->guard.exchange(COND_GUARD_HELD, std::memory_order_acquire) != COND_GUARD_FREE)
      [[unlikely]] {
    cond_guard_contended(record);
  }
}

inline void cond_guard_leave(cond_record* record) {
  record->guard.store(COND_GUARD_FREE, std::memory_order_release);
  os2::DosExitMustComplete(nullptr);
}

// The operations below run with the guard held.

inline void cond_enqueue(cond_record* record, cond_waiter* waiter) {
  waiter->older = record->newest;
  waiter->newer = nullptr;
  if (record->newest != nullptr) {
    record->newest->newer = waiter;
  } else {
    record->oldest = waiter;
  }
  record->newest = waiter;
}

inline void cond_unlink(cond_record* record, cond_waiter* waiter) {
  (waiter->older != nullptr ? waiter->older->newer : record->oldest) = waiter->newer;
  (waiter->newer != nullptr ? waiter->newer->older : record->newest) = waiter->older;
}

// Released lists: waiters taken off the queue and marked released, linked
// through `newer`, oldest first.  The caller posts their wake-up
// semaphores (cond_wake_released) before it leaves the guard: a released
// waiter whose time ran out then never waits for a signaller that lost
// its processor, or was suspended, between the release and the post.

// The oldest waiter as a list of one; null for an empty queue.
inline cond_waiter* cond_release_oldest(cond_record* record) {
  cond_waiter* oldest = record->oldest;
  if (oldest == nullptr) return nullptr;
  cond_unlink(record, oldest);
  oldest->newer = nullptr;
  oldest->released = true;
  return oldest;
}

// Every waiter; the queue is left empty.
inline cond_waiter* cond_release_all(cond_record* record) {
  cond_waiter* all = record->oldest;
  for (cond_waiter* w = all; w != nullptr; w = w->newer) w->released = true;
  record->oldest = nullptr;
  record->newest = nullptr;
  return all;
}

// Posts the wake-up of every waiter of a released list, with the guard
// held.  Each node lives in the frame of a thread that may return as soon
// as its post is made, so the link is read before the post.
inline void cond_wake_released(cond_waiter* released) {
  while (released != nullptr) {
    cond_waiter* const next = released->newer;
    os2::DosPostEventSem(released->wakeup);
    released = next;
  }
}

}  // namespace tarnwell
