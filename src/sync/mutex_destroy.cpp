// pthread_mutex_destroy.  The record stays allocated and the handle keeps
// its address: later calls on it find kind 0 and fail cleanly instead of
// touching freed memory.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

// True when a live thread other than the caller waits in pthread_mutex_lock
// for this record, through this handle variable or another copy of it.
bool mutex_has_waiter(const tw_pthread_mutex_t* m, const mutex_record* record,
                      const thread_record* caller) {
  for (thread_record* t = thread_list.load(std::memory_order_acquire); t != nullptr;
       t = t->next.load(std::memory_order_acquire)) {
    if (t == caller || t->state.load(std::memory_order_acquire) != THREAD_MUTEX_WAIT) {
      continue;
    }
    const auto* waited =
        reinterpret_cast<const tw_pthread_mutex_t*>(t->wait_object.load(std::memory_order_relaxed));
    if (waited == m || (waited != nullptr && *waited == record)) {
      return true;
    }
  }
  return false;
}

// Another thread holds the mutex or waits for it.  Destroying it then could
// never finish (the caller cannot release another thread's hold), so the
// mutex is left as it is and the caller is told it is busy.
bool mutex_in_use_elsewhere(const tw_pthread_mutex_t* m, const mutex_record* record) {
  const thread_record* caller = current_record();
  const thread_record* owner = record->owner.load(std::memory_order_relaxed);
  if (owner != nullptr && owner != caller) {
    return true;
  }
  return mutex_has_waiter(m, record, caller);
}

// Closes the semaphore, releasing the caller's own hold as often as the
// close finds it held.  False when the semaphore is held by somebody the
// caller cannot release for (a waiter or a locker that got it in the
// meantime); the mutex then belongs to that thread, whole.  The caller's
// hold is given up the way unlock gives it up, owner first, so that the
// thread that takes the semaphore next finds a record that is its own.
bool close_semaphore(mutex_record* record, os2::HMTX semaphore) {
  const thread_record* caller = current_record();
  for (;;) {
    const os2::APIRET r = os2::DosCloseMutexSem(semaphore);
    if (r != os2::ERROR_SEM_BUSY) {
      return true;  // closed, or a handle that was never valid
    }
    if (caller == nullptr || record->owner.load(std::memory_order_relaxed) != caller) {
      return false;
    }
    record->owner.store(nullptr, std::memory_order_relaxed);
    if (os2::DosReleaseMutexSem(semaphore) != os2::NO_ERROR) {
      return false;
    }
  }
}

}  // namespace

int mutex_destroy(tw_pthread_mutex_t* m) {
  mutex_record* const record = mutex_from_handle(m);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  const std::uint32_t kind = record->kind.load(std::memory_order_relaxed);
  if (mutex_kind_is_valid(kind) && mutex_in_use_elsewhere(m, record)) {
    return fail_with(crt::err::busy);
  }
  // A destroyed mutex is refused, but the close below still runs; with
  // handle 0 it fails at once.
  const int result = mutex_kind_is_valid(kind) ? 0 : fail_with(crt::err::inval);
  // The close comes before anything in the record changes: a thread may
  // have locked the mutex since the check above, and until the close has
  // succeeded that thread's unlock must find the mutex as it left it.
  const os2::HMTX semaphore = record->semaphore;
  if (!close_semaphore(record, semaphore)) {
    return fail_with(crt::err::busy);
  }
  if (kind == MUTEX_KIND_RECURSIVE) {
    record->count = 0;
  }
  record->kind.store(MUTEX_KIND_DESTROYED, std::memory_order_relaxed);
  record->semaphore = 0;
  record->owner.store(nullptr, std::memory_order_relaxed);
  return result;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_mutex_destroy(tw_pthread_mutex_t* m) {
  tarnwell::initial_thread_check();
  return tarnwell::mutex_destroy(m);
}
