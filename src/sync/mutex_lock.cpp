// pthread_mutex_lock: fast mutexes refuse their holder, recursive ones count
// it.  The OS/2 semaphore gives the exclusion; the record only remembers who
// holds it and how often.  The attempt itself is sync/mutex_take.h's, with
// an unlimited wait.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"
#include "sync/mutex_take.h"

namespace tarnwell {
namespace {

// The lock result when the semaphore request itself failed.
constexpr int LOCK_REQUEST_FAILED = crt::err::inval;

// Every outcome but held, whose answer is 0.
[[gnu::noinline]] int refuse_lock(thread_record* caller, take_outcome outcome) {
  int result;
  switch (outcome) {
    case take_outcome::held_by_caller:
      return mutex_refuse(crt::err::deadlk);  // at once, no safe point
    case take_outcome::invalid:
      result = fail_with(crt::err::inval);
      break;
    default:  // a waiting attempt is never busy
      result = mutex_refuse(LOCK_REQUEST_FAILED);
      break;
  }
  safe_point(caller);
  return result;
}

[[gnu::noinline]] int deliver_and_answer(thread_record* caller) {
  safe_point(caller);
  return 0;
}

inline int answer_lock(thread_record* caller, take_outcome outcome) {
  if (outcome != take_outcome::held) [[unlikely]]
    return refuse_lock(caller, outcome);
  if (signals_waiting(caller)) [[unlikely]]
    return deliver_and_answer(caller);
  return 0;
}

// Every lock the fast path below does not take: from the preamble on.
[[gnu::noinline]] int lock_from_start(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  return take_mutex<answer_lock>(caller, m, mutex_from_handle(m), mutex_wait::unlimited);
}

}  // namespace

// A fast mutex locked by a known thread: the attempt of the fast kind,
// inline.  A thread that is not yet known, or any other mutex, goes the
// whole way from the preamble.
int mutex_lock(tw_pthread_mutex_t* m) {
  thread_record* const caller = current_record();
  mutex_record* const record = mutex_from_handle(m);
  if (caller == nullptr || !initial_thread_adopted() || record == nullptr ||
      record->kind.load(std::memory_order_relaxed) != MUTEX_KIND_FAST) [[unlikely]] {
    return lock_from_start(m);
  }
  return take_fast<answer_lock>(caller, m, record, mutex_wait::unlimited);
}

}  // namespace tarnwell

// The initial-thread check runs inside self(), the first thing done.
extern "C" int tarnwell_pthread_mutex_lock(tw_pthread_mutex_t* m) {
  return tarnwell::mutex_lock(m);
}
