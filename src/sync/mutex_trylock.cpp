// pthread_mutex_trylock: one request that does not wait.  It never changes
// the caller's state: nothing can block here.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

// Makes one semaphore request that returns at once and turns its outcome into a lock result.
// mutex_trylock finds the caller and the record, picks a helper by kind, and passes a safe point
// on the way out unless a fast mutex is already the caller's. The helpers write owner and count
// only after the semaphore is granted or the caller proves to be the holder, so a refused attempt
// leaves the record unchanged.
int trylock_fast(thread_record* caller, mutex_record* record) {
  const std::uint32_t r = request_mutex_semaphore(record->semaphore, os2::SEM_IMMEDIATE_RETURN);
  if (r != os2::NO_ERROR) {
    return fail_with(crt::err::busy);
  }
  record->owner.store(caller, std::memory_order_relaxed);
  return 0;
}

int trylock_recursive(thread_record* caller, mutex_record* record) {
  const std::uint32_t r = request_mutex_semaphore(record->semaphore, os2::SEM_IMMEDIATE_RETURN);
  if (r == os2::NO_ERROR) {
    record->owner.store(caller, std::memory_order_relaxed);
    record->count = 0;
    return 0;
  }
  if (r == os2::ERROR_TIMEOUT) {
    // A timeout also comes back to the holder, so owner tells nesting from contention. count holds
    // only the extra locks: 0 after the first, 1 after a second, which then takes two unlocks.
    if (record->owner.load(std::memory_order_relaxed) == caller) {
      ++record->count;
      return 0;
    }
    return fail_with(crt::err::busy);
  }
  return fail_with(crt::err::inval);
}

}  // namespace

int mutex_trylock(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  mutex_record* const record = mutex_from_handle(m);
  int result;
  if (record == nullptr) {
    result = fail_with(crt::err::inval);
  } else {
    switch (record->kind.load(std::memory_order_relaxed)) {
      case MUTEX_KIND_FAST:
        if (record->owner.load(std::memory_order_relaxed) == caller) {
          // Gives the error number itself, not -1 as trylock_fast does for a mutex held elsewhere.
          return mutex_refuse(crt::err::busy);
        }
        result = trylock_fast(caller, record);
        break;
      case MUTEX_KIND_RECURSIVE:
        result = trylock_recursive(caller, record);
        break;
      default:
        result = fail_with(crt::err::inval);
        break;
    }
  }
  safe_point(caller);
  return result;
}

}  // namespace tarnwell

// The initial-thread check runs inside self(), the first thing done.
extern "C" int tarnwell_pthread_mutex_trylock(tw_pthread_mutex_t* m) {
  return tarnwell::mutex_trylock(m);
}
