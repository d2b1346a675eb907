// pthread_cond_destroy: releases every waiter, refuses waits that start
// from now on, and frees the record once none of them can touch it any
// more.
#include <platform/crt.h>
#include <platform/os2.h>

#include "sync/cond.h"
#include "sync/cond_queue.h"

namespace tarnwell {

namespace {

constexpr os2::ULONG DRAIN_POLL_MS = 1;

// Released waiters still lower the count in this record.  They do so
// before they take their mutex back, so a caller that destroys while
// holding that mutex does not wait on itself.
void wait_until_uncounted(const cond_record* record) {
  while (record->waiters.load(std::memory_order_acquire) != 0) os2::DosSleep(DRAIN_POLL_MS);
}

}  // namespace

// The waiters released here, like those of a broadcast just before,
// return normally, holding their mutex.
int cond_destroy(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) return fail_with(crt::err::inval);
  cond_guard_enter(record);
  record->destroyed = true;
  cond_wake_released(cond_release_all(record));
  cond_guard_leave(record);
  wait_until_uncounted(record);
  crt::free(record);
  *c = nullptr;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_destroy(tw_pthread_cond_t* c) {
  return tarnwell::cond_destroy(c);
}
