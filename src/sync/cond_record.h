// Condition and condition-attribute records: what tests and debuggers may
// look at, without the library's internal calls.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

// A thread inside a wait on a condition: a node in its own frame, queued on
// the condition until a signal, a broadcast or a destroy takes it off, or
// its wait ends without one.  Each waiter sleeps on its own thread's
// wake-up semaphore, so that a post made for it can never be taken by a
// thread that starts waiting later.
struct cond_waiter {
  cond_waiter* older;
  cond_waiter* newer;
  // The waiting thread's wake-up semaphore (post-one, private to it).
  std::uint32_t wakeup;
  // Set, under the guard, by whoever takes the node off the queue; that
  // thread posts wakeup once before it leaves the guard, so a waiter that
  // finds itself released finds its post made.
  bool released;
};

// One queue of waiters and one stored signal, behind a short guard.
//   waiters   threads between the start and the end of a wait: the queued
//             ones and those released that have not let go of the record
//             yet (destroy frees the record only once it is 0)
//   guard     a spin word over the fields below, held for a few stores
//   oldest, newest   the queue, oldest first; a signal takes the oldest
//   stored_post   a signal that found the queue empty, kept for the next
//             waiter; repeated ones leave one
//   destroyed  set by destroy: a wait that starts after it is refused
struct cond_record {
  std::uint32_t type;
  std::atomic<std::int32_t> waiters;
  std::atomic<std::uint32_t> guard;
  cond_waiter* oldest;
  cond_waiter* newest;
  bool stored_post;
  bool destroyed;
};

struct condattr_record {
  std::uint32_t type;
};
