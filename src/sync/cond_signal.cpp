// pthread_cond_signal and pthread_cond_broadcast.  A post that finds nobody
// waiting stays stored in the semaphore and releases the next waiter.
#include <platform/crt.h>
#include <platform/os2.h>

#include "sync/cond.h"

namespace tarnwell {

int cond_signal(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]] return cond_fail(crt::EINVAL);
  os2::DosPostEventSem(record->event.load(std::memory_order_relaxed));
  return 0;
}

// One post per thread counted at this moment.  Counted threads that have
// not reached their wait yet share one stored post; callers re-test their
// predicate anyway.
int cond_broadcast(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]] return cond_fail(crt::EINVAL);
  const std::int32_t waiters = record->waiters.load(std::memory_order_acquire);
  const os2::HEV event = record->event.load(std::memory_order_relaxed);
  for (std::int32_t posted = 0; posted < waiters; ++posted) os2::DosPostEventSem(event);
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_signal(tw_pthread_cond_t* c) {
  return tarnwell::cond_signal(c);
}

extern "C" int tarnwell_pthread_cond_broadcast(tw_pthread_cond_t* c) {
  return tarnwell::cond_broadcast(c);
}
