// pthread_cond_signal and pthread_cond_broadcast.  A signal releases the
// oldest waiter that no signal has released yet, so signals sent close
// together release as many distinct waiters; a signal that finds nobody
// waiting is stored and releases the next waiter.  A broadcast releases
// every thread waiting at that moment, once each.
#include <platform/crt.h>
#include <platform/os2.h>

#include "sync/cond.h"
#include "sync/cond_queue.h"

namespace tarnwell {

int cond_signal(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]]
    return fail_with(crt::err::inval);
  cond_guard_enter(record);
  cond_waiter* released = cond_release_oldest(record);
  if (released == nullptr) record->stored_post = true;
  cond_wake_released(released);
  cond_guard_leave(record);
  return 0;
}

int cond_broadcast(tw_pthread_cond_t* c) {
  cond_record* record = usable_cond(c);
  if (record == nullptr) [[unlikely]]
    return fail_with(crt::err::inval);
  cond_guard_enter(record);
  cond_wake_released(cond_release_all(record));
  cond_guard_leave(record);
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_signal(tw_pthread_cond_t* c) {
  return tarnwell::cond_signal(c);
}

extern "C" int tarnwell_pthread_cond_broadcast(tw_pthread_cond_t* c) {
  return tarnwell::cond_broadcast(c);
}
