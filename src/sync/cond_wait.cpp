// pthread_cond_wait and pthread_cond_timedwait.
//
// A waiter is counted before it lets the mutex go, so that a signaller that
// holds the mutex after the release sees it, and a post made between the
// release and the wait stays stored in the semaphore.
//
// Stored posts do not add up: a broadcast that found some of its waiters
// not yet at the semaphore cannot release them all by posting once for
// each.  So a broadcast also marks the waiters it found as stragglers (see
// cond_record.h), and the posts are handed on: a thread that a post
// released posts again while stragglers other than itself remain.  A post
// taken by a later waiter, or one that another post was merged with, is
// handed on the same way, so the posts cannot run out while a straggler
// still waits; one post too many only gives a spurious return.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "core/yield.h"
#include "sync/cond.h"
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
  const std::int64_t timeout =
      MS_PER_SECOND * (deadline_seconds - now_seconds) +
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
    const std::uint32_t r = wait_event_semaphore(event, static_cast<std::uint32_t>(LONGEST_WAIT_MS));
    if (r != os2::ERROR_TIMEOUT) return r;
    timeout = milliseconds_until(limit.deadline);
  }
  return wait_event_semaphore(event, static_cast<std::uint32_t>(timeout));
}

// True once a broadcast has come since the waiter was counted: it is
// released already, and need not wait for a post.
bool superseded(const cond_record* record, std::uint32_t generation) {
  return cond_generation(record->waiters.load(std::memory_order_acquire)) != generation;
}

// Called by a thread that a post released, while it is still counted (so
// that the record is still there): the post may have been the one meant
// for a straggler, so it is passed on while any other straggler remains.
// A thread that is no straggler itself has then most likely taken a
// straggler's post; it gives the processor up for a moment, so that the
// straggler that the new post woke can take it before this thread, back
// from a spurious return, waits again and takes the post once more.  A
// destroy in progress has taken the event out; its own posts release
// everybody then.
//
// The word is read in the single order of the semaphore's own operations:
// either this read sees a broadcast's change of the word, or that
// broadcast's posts come after the post this thread took.
void pass_on_release(cond_record* record, std::uint32_t generation) {
  const std::uint64_t word = record->waiters.load(std::memory_order_seq_cst);
  const bool self_straggles = cond_generation(word) != generation;
  if (cond_straggler_count(word) - (self_straggles ? 1 : 0) <= 0) return;
  const os2::HEV event = record->event.load(std::memory_order_acquire);
  if (event == 0) return;
  os2::DosPostEventSem(event);
  if (!self_straggles) os2::DosSleep(YIELD_SLICE_MS);
}

// Uncounts the waiter, and takes it off the stragglers when a broadcast
// came since it was counted.  Stragglers are never more than the threads
// counted: should a wait outlast so many broadcasts that its generation
// came round again, the stragglers it could not tell it belonged to are
// dropped with the last waiter instead of living on as stray hand-ons.
// The last touch of the record: a destroy waiting for the count to drop
// may free it from here on, and may hold the mutex that the caller takes
// back afterwards.
void end_wait(cond_record* record, std::uint32_t generation) {
  std::uint64_t seen = record->waiters.load(std::memory_order_relaxed);
  std::uint64_t left = 0;
  do {
    left = seen - COND_ONE_WAITER;
    const bool straggles = cond_generation(seen) != generation;
    const bool too_many = cond_straggler_count(left) > cond_waiter_count(left);
    if ((straggles || too_many) && cond_straggler_count(left) > 0) left -= COND_ONE_STRAGGLER;
  } while (!record->waiters.compare_exchange_weak(seen, left, std::memory_order_acq_rel,
                                                  std::memory_order_relaxed));
}

int wait_on(thread_record* caller, tw_pthread_cond_t* c, tw_pthread_mutex_t* m,
            const wait_limit& limit) {
  cond_record* record = c != nullptr ? *c : nullptr;
  if (record == nullptr) return fail_with(crt::err::inval);
  const std::uint32_t generation =
      cond_generation(record->waiters.fetch_add(COND_ONE_WAITER, std::memory_order_acq_rel));
  if (record->type != COND_TYPE_DEFAULT) {
    end_wait(record, generation);
    return fail_with(crt::err::inval);
  }
  // A caller that does not hold the mutex still waits.
  if (m != nullptr) mutex_unlock(m);

  caller->wait_object.store(reinterpret_cast<std::uintptr_t>(c), std::memory_order_relaxed);
  caller->state.store(THREAD_COND_WAIT, std::memory_order_release);
  const bool released_already = superseded(record, generation);
  const std::uint32_t r = released_already
                              ? os2::NO_ERROR
                              : wait_for_post(record->event.load(std::memory_order_relaxed), limit);
  caller->state.store(THREAD_RUNNING, std::memory_order_release);
  if (!released_already && r == os2::NO_ERROR) pass_on_release(record, generation);
  end_wait(record, generation);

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
