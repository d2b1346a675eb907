// The priority ceiling of a mutex: bookkeeping only, it never changes how
// the mutex locks.
#include <platform/crt.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {

int mutex_set_ceiling(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  mutex_record* const record = mutex_from_handle(m);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  // The caller's own priority, an 8-bit value widened with its sign.
  record->ceiling = caller->priority.load(std::memory_order_relaxed);
  return 0;
}

int mutex_get_ceiling(const tw_pthread_mutex_t* m) {
  const mutex_record* const record = mutex_from_handle(m);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  return record->ceiling;
}

}  // namespace tarnwell

// Both take further arguments by their traditional prototypes; none of them
// is read.
extern "C" int tarnwell_pthread_mutex_setprioceiling(tw_pthread_mutex_t* m, ...) {
  return tarnwell::mutex_set_ceiling(m);
}

extern "C" int tarnwell_pthread_mutex_getprioceiling(tw_pthread_mutex_t* m, ...) {
  tarnwell::initial_thread_check();
  return tarnwell::mutex_get_ceiling(m);
}
