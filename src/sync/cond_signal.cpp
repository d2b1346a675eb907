// pthread_cond_signal and pthread_cond_broadcast.  A post that finds nobody
// waiting stays stored in the semaphore and releases the next waiter.
#include <platform/crt.h>
#include <platform/os2.h>

#include "sync/cond.h"

namespace tarnwell {

int cond_signal(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]] return fail_with(crt::err::inval);
  os2::DosPostEventSem(record->event.load(std::memory_order_relaxed));
  return 0;
}

namespace {

// The word after a broadcast: every counted thread a straggler, and the
// next generation.  Stragglers of an earlier broadcast that still wait are
// among the counted threads, so the count replaces the old stragglers.
std::uint64_t broadcast_word(std::uint64_t seen) {
  const std::uint64_t counted = seen & COND_COUNT_MASK;
  const std::uint64_t generation_bits = seen & ~(COND_ONE_GENERATION - 1);
  return (generation_bits + COND_ONE_GENERATION) | counted << COND_STRAGGLER_SHIFT | counted;
}

}  // namespace

// Releases every thread counted at this moment: one post for each, so that
// those already asleep on the semaphore wake at once.  The posts of counted
// threads that have not reached their wait yet may collapse into one stored
// post, so the broadcast also makes every counted thread a straggler: a
// straggler either sees before it waits that it was released, or takes a
// post and hands one on to the next (cond_wait.cpp).
int cond_broadcast(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]] return fail_with(crt::err::inval);
  // The change is made in the single order of the semaphore's operations,
  // so that a thread that takes a post either sees it or meets this
  // broadcast's posts after its take (cond_wait.cpp).
  std::uint64_t seen = record->waiters.load(std::memory_order_acquire);
  do {
    if (cond_waiter_count(seen) == 0) return 0;
  } while (!record->waiters.compare_exchange_weak(seen, broadcast_word(seen),
                                                  std::memory_order_seq_cst,
                                                  std::memory_order_acquire));
  const std::int32_t counted = cond_waiter_count(seen);
  const os2::HEV event = record->event.load(std::memory_order_relaxed);
  for (std::int32_t posted = 0; posted < counted; ++posted) os2::DosPostEventSem(event);
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_signal(tw_pthread_cond_t* c) {
  return tarnwell::cond_signal(c);
}

extern "C" int tarnwell_pthread_cond_broadcast(tw_pthread_cond_t* c) {
  return tarnwell::cond_broadcast(c);
}
