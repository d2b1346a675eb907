// pthread_cond_wait and pthread_cond_timedwait.
//
// A waiter queues itself on the condition before it lets the mutex go, so
// that a signaller that holds the mutex after the release finds it; the
// post made for it goes to its own thread's wake-up semaphore, where it
// waits until the waiter collects it.  No other thread can take that post,
// and posts made for different waiters cannot merge.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "sync/cond.h"
#include "sync/cond_queue.h"
#include "sync/cond_wakeup.h"
#include "sync/mutex.h"

namespace tarnwell {

namespace {

constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t NS_PER_US = 1000;
constexpr std::int64_t US_PER_MS = 1000;
// The longest single wait a 32-bit millisecond time-out can express as a
// signed number; longer deadlines are waited for in pieces of this size.
constexpr std::int64_t LONGEST_WAIT_MS = 0x7FFFFFFF;

// Milliseconds from now until the deadline, truncated toward zero, never
// below 0.  Kept in 64 bits, which gives the 32-bit answer whenever that
// one does not overflow.
std::int64_t milliseconds_until(const struct timespec* deadline) {
  std::int64_t deadline_seconds = 0;
  std::int64_t deadline_nanoseconds = 0;
  crt::read_timespec(deadline, &deadline_seconds, &deadline_nanoseconds);
  std::int64_t now_seconds = 0;
  std::int32_t now_microseconds = 0;
  crt::gettimeofday(&now_seconds, &now_microseconds);
  const std::int64_t timeout = MS_PER_SECOND * (deadline_seconds - now_seconds) +
                               (deadline_nanoseconds / NS_PER_US - now_microseconds) / US_PER_MS;
  return timeout < 0 ? 0 : timeout;
}

// How a wait is bounded: without limit, or by a time-out computed on entry
// from the deadline (which may be null: a time-out of 0).
struct wait_limit {
  bool timed;
  const struct timespec* deadline;
  std::int64_t timeout_ms;
};

std::uint32_t wait_for_post(os2::HEV event, const wait_limit& limit) {
  if (!limit.timed) {
    return wait_event_semaphore(event, os2::SEM_INDEFINITE_WAIT);
  }
  std::int64_t timeout = limit.timeout_ms;
  // A deadline beyond what one time-out can say is waited for piecewise, so
  // that it neither times out at once nor wraps to a short wait.
  while (timeout > LONGEST_WAIT_MS) {
    const std::uint32_t r =
        wait_event_semaphore(event, static_cast<std::uint32_t>(LONGEST_WAIT_MS));
    if (r != os2::ERROR_TIMEOUT) return r;
    timeout = milliseconds_until(limit.deadline);
  }
  return wait_event_semaphore(event, static_cast<std::uint32_t>(timeout));
}

// Queues the caller, or hands it the stored signal instead; false
// when the condition is being destroyed.  Both before the mutex is let go.
bool join_queue(cond_record* record, cond_waiter* self, bool* took_stored_post) {
  cond_guard_enter(record);
  const bool open = !record->destroyed;
  *took_stored_post = open && record->stored_post;
  if (*took_stored_post) {
    record->stored_post = false;
  } else if (open) {
    cond_enqueue(record, self);
  }
  cond_guard_leave(record);
  return open;
}

// After a wait that ended without a post: either the waiter is still
// queued and leaves the queue (the wait failed or timed out), or a signal
// took it off just then.  Its post was made before that signal left the
// guard, so it is stored by now: collected without waiting, so that it
// cannot end a later wait early, and the wait counts as signalled.
bool released_after_all(thread_record* caller, cond_record* record, cond_waiter* self) {
  cond_guard_enter(record);
  const bool released = self->released;
  if (!released) cond_unlink(record, self);
  cond_guard_leave(record);
  if (!released) return false;
  if (wait_event_semaphore(self->wakeup, os2::SEM_IMMEDIATE_RETURN) != os2::NO_ERROR) {
    // Whatever the hook did, the post may still be stored: a new
    // semaphore for the next wait.
    cond_wakeup_discard(caller);
  }
  return true;
}

// The last touch of the record: a destroy waiting for the count to drop
// may free it from here on, and may hold the mutex that the caller takes
// back afterwards.
void end_wait(cond_record* record) { record->waiters.fetch_sub(1, std::memory_order_acq_rel); }

int wait_on(thread_record* caller, tw_pthread_cond_t* c, tw_pthread_mutex_t* m,
            const wait_limit& limit) {
  cond_record* record = c != nullptr ? *c : nullptr;
  if (record == nullptr) return fail_with(crt::err::inval);
  record->waiters.fetch_add(1, std::memory_order_acq_rel);
  if (record->type != COND_TYPE_DEFAULT) {
    end_wait(record);
    return fail_with(crt::err::inval);
  }
  // A thread that cannot get a wake-up semaphore cannot wait: refused
  // before the mutex is let go.
  const os2::HEV wakeup = cond_wakeup_of(caller);
  if (wakeup == 0) {
    end_wait(record);
    return fail_with(crt::err::nomem);
  }
  cond_waiter self{nullptr, nullptr, wakeup, false};
  bool took_stored_post = false;
  if (!join_queue(record, &self, &took_stored_post)) {
    end_wait(record);
    return fail_with(crt::err::inval);
  }
  // A caller that does not hold the mutex still waits.
  if (m != nullptr) mutex_unlock(m);

  caller->wait_object.store(reinterpret_cast<std::uintptr_t>(c), std::memory_order_relaxed);
  caller->state.store(THREAD_COND_WAIT, std::memory_order_release);
  std::uint32_t r = took_stored_post ? os2::NO_ERROR : wait_for_post(wakeup, limit);
  caller->state.store(THREAD_RUNNING, std::memory_order_release);
  if (r != os2::NO_ERROR && released_after_all(caller, record, &self)) r = os2::NO_ERROR;
  end_wait(record);

  if (r != os2::NO_ERROR) {
    // The mutex stays released on both failure paths.
    if (limit.timed) {
      crt::set_errno(crt::err::timedout);
      return crt::err::timedout;
    }
    return fail_with(crt::err::inval);
  }
  return m != nullptr ? mutex_lock(m) : 0;
}

}  // namespace

int cond_wait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m) {
  thread_record* caller = self();
  const int result = wait_on(caller, c, m, wait_limit{false, nullptr, 0});
  safe_point(caller);
  return result;
}

// The time-out is taken before the handle is looked at.  Without a deadline
// it is 0: the wait only collects a post that is already stored.
int cond_timedwait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m, const struct timespec* deadline) {
  thread_record* caller = self();
  const std::int64_t timeout = deadline != nullptr ? milliseconds_until(deadline) : 0;
  const int result = wait_on(caller, c, m, wait_limit{true, deadline, timeout});
  safe_point(caller);
  return result;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_wait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m) {
  return tarnwell::cond_wait(c, m);
}

extern "C" int tarnwell_pthread_cond_timedwait(tw_pthread_cond_t* c, tw_pthread_mutex_t* m,
                                               const struct timespec* deadline) {
  return tarnwell::cond_timedwait(c, m, deadline);
}
