// pthread_mutex_lock: fast mutexes refuse their holder, recursive ones count
// it.  The OS/2 semaphore gives the exclusion; the record only remembers who
// holds it and how often.
#include <platform/crt.h>
#include <platform/mutex_fast_path.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

// The lock result when the semaphore request itself failed.
constexpr int LOCK_REQUEST_FAILED = crt::err::inval;

// The state and what is waited on go in before the first request: the
// process-ending walk reads both to reach this semaphore and release it.
inline void enter_mutex_wait(thread_record* caller, tw_pthread_mutex_t* m) {
  caller->wait_object.store(reinterpret_cast<std::uintptr_t>(m), std::memory_order_relaxed);
  caller->state.store(THREAD_MUTEX_WAIT, std::memory_order_release);
}

inline void leave_mutex_wait(thread_record* caller) {
  caller->state.store(THREAD_RUNNING, std::memory_order_relaxed);
}

int lock_fast(thread_record* caller, tw_pthread_mutex_t* m, mutex_record* record) {
  enter_mutex_wait(caller, m);
  const std::uint32_t r = request_mutex_semaphore(record->semaphore, os2::SEM_INDEFINITE_WAIT);
  leave_mutex_wait(caller);
  if (r != os2::NO_ERROR) {
    return mutex_refuse(LOCK_REQUEST_FAILED);
  }
  record->owner.store(caller, std::memory_order_relaxed);
  return 0;
}

int lock_recursive(thread_record* caller, tw_pthread_mutex_t* m, mutex_record* record) {
  enter_mutex_wait(caller, m);
  // The semaphore never nests: a holder's own request times out, and the
  // nesting lives in count.
  std::uint32_t r = request_mutex_semaphore(record->semaphore, os2::SEM_IMMEDIATE_RETURN);
  if (r == os2::ERROR_TIMEOUT) {
    if (record->owner.load(std::memory_order_relaxed) == caller) {
      ++record->count;
    } else {
      r = request_mutex_semaphore(record->semaphore, os2::SEM_INDEFINITE_WAIT);
    }
  }
  leave_mutex_wait(caller);
  if (r == os2::NO_ERROR) {
    record->owner.store(caller, std::memory_order_relaxed);
    record->count = 0;
    return 0;
  }
  if (r == os2::ERROR_TIMEOUT) {
    return 0;  // a nested lock by the holder
  }
  return mutex_refuse(LOCK_REQUEST_FAILED);
}

// Every lock the fast path below does not finish: the whole sequence from
// the preamble on.
[[gnu::noinline]] int lock_from_start(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  mutex_record* const record = mutex_from_handle(m);
  int result;
  if (record == nullptr) {
    result = fail_with(crt::err::inval);
  } else {
    switch (record->kind.load(std::memory_order_relaxed)) {
      case MUTEX_KIND_FAST:
        // Only the holder writes owner, so seeing ourselves here is exact.
        if (record->owner.load(std::memory_order_relaxed) == caller) {
          return mutex_refuse(crt::err::deadlk);
        }
        result = lock_fast(caller, m, record);
        break;
      case MUTEX_KIND_RECURSIVE:
        result = lock_recursive(caller, m, record);
        break;
      default:
        result = fail_with(crt::err::inval);
        break;
    }
  }
  safe_point(caller);
  return result;
}

// A fast mutex whose inline request failed: the wait state is in place,
// the request goes through the hook, and the lock ends as lock_fast does.
[[gnu::noinline]] int lock_fast_through_hook(thread_record* caller, mutex_record* record) {
  // Straight to the hook: the inline attempt has just found the semaphore
  // held, and another at once would only take the line from the holder.
  const std::uint32_t r = mutex_request_hook.load(std::memory_order_relaxed)(
      record->semaphore, os2::SEM_INDEFINITE_WAIT);
  leave_mutex_wait(caller);
  int result = 0;
  if (r != os2::NO_ERROR) {
    result = mutex_refuse(LOCK_REQUEST_FAILED);
  } else {
    record->owner.store(caller, std::memory_order_relaxed);
  }
  safe_point(caller);
  return result;
}

[[gnu::noinline]] int deliver_and_answer(thread_record* caller) {
  safe_point(caller);
  return 0;
}

}  // namespace

// The lock of a free fast mutex by a known thread under the default hook,
// nearly every call: the same steps as lock_from_start in the same order,
// with no call on the way, so that it needs no stack frame.  Anything else
// leaves before the first step that changes something, for the whole
// sequence.
int mutex_lock(tw_pthread_mutex_t* m) {
  thread_record* const caller = current_record();
  mutex_record* const record = mutex_from_handle(m);
  if (caller == nullptr || !initial_thread_adopted() || record == nullptr ||
      record->kind.load(std::memory_order_relaxed) != MUTEX_KIND_FAST ||
      !default_mutex_request_hook()) [[unlikely]] {
    return lock_from_start(m);
  }
  // Under the default hook the caller holds the semaphore exactly when it
  // is the owner (owner is set after the request and cleared before the
  // release, by the same thread), so the semaphore's holder word answers
  // "is owner the caller" without reading owner's line, which a waiting
  // thread would take from the holder.
  platform::semaphore_slot_words* const slot = platform::mutex_slot_for_caller(record->semaphore);
  if (slot == nullptr || platform::held_by_caller(slot)) [[unlikely]] {
    return lock_from_start(m);
  }
  enter_mutex_wait(caller, m);
  if (!platform::take_free_mutex(slot)) [[unlikely]] {
    return lock_fast_through_hook(caller, record);
  }
  leave_mutex_wait(caller);
  record->owner.store(caller, std::memory_order_relaxed);
  if (signals_waiting(caller)) [[unlikely]]
    return deliver_and_answer(caller);
  return 0;
}

}  // namespace tarnwell

// The initial-thread check runs inside self(), the first thing done.
extern "C" int tarnwell_pthread_mutex_lock(tw_pthread_mutex_t* m) {
  return tarnwell::mutex_lock(m);
}
