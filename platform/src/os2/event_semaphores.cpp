// Event semaphores.
//
// An attribute-0 semaphore is one sticky token on a futex: once posted it
// lets every waiter through.  Its state word holds the token (low half, the
// futex word) and the sleepers (high half).
//
// A post-one semaphore hands each post to the oldest thread blocked on it,
// and stores it (at most one) only when nobody is blocked.  A post that sat
// in a shared token could be taken by a thread that arrives after it, while
// the thread it was meant for sleeps on; so the blocked threads queue in the
// slot, each on a futex word of its own.  Its state word holds the stored
// post (low half) and the queue's length (high half).
#include <platform/os2.h>

#include "host/busy_section.h"
#include "host/faults_internal.h"
#include "host/futex.h"
#include "host/thread_control.h"
#include "os2/semaphore_table.h"

namespace platform {
namespace {

constexpr std::uint64_t one_sleeper = std::uint64_t{1} << 32;
constexpr std::uint64_t token_mask = 0xFFFFFFFFu;
constexpr std::uint64_t posted = 1;
constexpr std::uint32_t known_attributes = os2::DCE_POSTONE;

std::uint64_t tokens(std::uint64_t state) { return state & token_mask; }
std::uint64_t sleepers(std::uint64_t state) { return state >> 32; }

bool post_one(const semaphore_slot* slot) { return (slot->attributes & os2::DCE_POSTONE) != 0; }

// Attribute 0 ---------------------------------------------------------------

os2::APIRET wait_sticky(semaphore_slot* slot, std::uint32_t timeout_ms) {
  blocking_wait blocked(current_thread());
  slot->state.fetch_add(one_sleeper);
  const deadline limit = deadline_after_ms(timeout_ms);
  os2::APIRET result = os2::NO_ERROR;
  while (tokens(slot->state.load()) == 0) {
    if (futex_wait(low_word(slot->state), 0, limit) == wait_result::timed_out &&
        tokens(slot->state.load()) == 0) {
      result = os2::ERROR_TIMEOUT;
      break;
    }
  }
  slot->state.fetch_sub(one_sleeper);
  return result;
}

void post_sticky(semaphore_slot* slot) {
  const std::uint64_t seen = slot->state.fetch_or(posted);
  if (tokens(seen) == 0 && sleepers(seen) != 0) futex_wake(low_word(slot->state), wake_all);
}

// Post-one: the queue, always under its lock ---------------------------------

void enqueue(semaphore_slot* slot, post_one_waiter* waiter) {
  waiter->next = nullptr;
  if (slot->queue_tail != nullptr) {
    slot->queue_tail->next = waiter;
  } else {
    slot->queue_head = waiter;
  }
  slot->queue_tail = waiter;
  slot->state.fetch_add(one_sleeper);
}

post_one_waiter* dequeue_oldest(semaphore_slot* slot) {
  post_one_waiter* oldest = slot->queue_head;
  if (oldest == nullptr) return nullptr;
  slot->queue_head = oldest->next;
  if (slot->queue_head == nullptr) slot->queue_tail = nullptr;
  slot->state.fetch_sub(one_sleeper);
  return oldest;
}

void remove(semaphore_slot* slot, const post_one_waiter* waiter) {
  post_one_waiter* before = nullptr;
  for (post_one_waiter* at = slot->queue_head; at != nullptr; before = at, at = at->next) {
    if (at != waiter) continue;
    (before != nullptr ? before->next : slot->queue_head) = at->next;
    if (slot->queue_tail == at) slot->queue_tail = before;
    slot->state.fetch_sub(one_sleeper);
    return;
  }
}

bool take_stored_post(semaphore_slot* slot) {
  if (tokens(slot->state.load()) == 0) return false;
  slot->state.fetch_sub(posted);
  return true;
}

// A thread killed while it waited never leaves the queue by itself: a post
// that picked it would be lost, and a close would find the semaphore busy
// for ever.  Its node is still there (a killed thread's stack is never
// reclaimed), so it is dropped, with the waiter count it can no longer
// give back.
bool killed(const post_one_waiter* waiter) {
  return waiter->thread->state.load() == run_state::ended;
}

post_one_waiter* oldest_live_waiter(semaphore_slot* slot) {
  for (;;) {
    post_one_waiter* oldest = dequeue_oldest(slot);
    if (oldest == nullptr || !killed(oldest)) return oldest;
    leave_waiters(slot);
  }
}

void drop_killed_waiters(semaphore_slot* slot) {
  signal_safe_section safe;
  lock_guard<internal_lock> guard(slot->queue_lock);
  post_one_waiter* at = slot->queue_head;
  while (at != nullptr) {
    post_one_waiter* const next = at->next;
    if (killed(at)) {
      remove(slot, at);
      leave_waiters(slot);
    }
    at = next;
  }
}

// Threads whose ids differ in their low five bits never wake for each
// other's posts.
constexpr std::uint32_t tid_bit_mask = 31;
std::uint32_t wake_bits_of(const platform_thread* thread) {
  return std::uint32_t{1} << (thread->tid & tid_bit_mask);
}

void post_to_queue(semaphore_slot* slot) {
  std::uint32_t wake_bits = 0;
  {
    signal_safe_section safe;
    lock_guard<internal_lock> guard(slot->queue_lock);
    post_one_waiter* picked = oldest_live_waiter(slot);
    if (picked == nullptr) {
      slot->state.fetch_or(posted);
      return;
    }
    wake_bits = picked->wake_bits;
    picked->released.store(1, std::memory_order_release);
    slot->wake_sequence.fetch_add(1, std::memory_order_release);
  }
  // Outside the lock, so that the woken thread does not find it taken.
  futex_wake_bits(slot->wake_sequence, wake_all, wake_bits);
}

// Sleeps until a post picks the waiter or the time runs out; a waiter that
// timed out settles which of the two won, under the lock.  The sequence is
// read before the flag: a post that comes after the read moves it, and the
// futex then does not sleep.
bool sleep_in_queue(semaphore_slot* slot, post_one_waiter* waiter, std::uint32_t timeout_ms) {
  blocking_wait blocked(current_thread());
  const deadline limit = deadline_after_ms(timeout_ms);
  for (;;) {
    const std::uint32_t sequence = slot->wake_sequence.load(std::memory_order_acquire);
    if (waiter->released.load(std::memory_order_acquire) != 0) return true;
    if (futex_wait_bits(slot->wake_sequence, sequence, limit, waiter->wake_bits) ==
        wait_result::timed_out) {
      return false;
    }
  }
}

os2::APIRET wait_in_queue(semaphore_slot* slot, os2::HEV event, std::uint32_t timeout_ms) {
  platform_thread* const self = current_thread();
  post_one_waiter waiter{nullptr, {0}, wake_bits_of(self), self};
  {
    signal_safe_section safe;
    lock_guard<internal_lock> guard(slot->queue_lock);
    if (take_stored_post(slot)) return os2::NO_ERROR;
    if (timeout_ms == os2::SEM_IMMEDIATE_RETURN) return os2::ERROR_TIMEOUT;
    // Counted under the lock, so that a close cannot slip in between.
    if (!join_waiters(slot, event)) return os2::ERROR_INVALID_HANDLE;
    enqueue(slot, &waiter);
  }
  os2::APIRET result = os2::NO_ERROR;
  if (!sleep_in_queue(slot, &waiter, timeout_ms)) {
    signal_safe_section safe;
    lock_guard<internal_lock> guard(slot->queue_lock);
    // A post that picked the waiter just as its time ran out still counts.
    if (waiter.released.load(std::memory_order_relaxed) == 0) {
      remove(slot, &waiter);
      result = os2::ERROR_TIMEOUT;
    }
  }
  leave_waiters(slot);
  return result;
}

// A queue whose holder was cut off in the middle of a change.  Its nodes
// stay readable (the child has a copy of every stack) and nearly all belong
// to threads the child does not have, which a post or a close drops as
// killed waiters; what must hold is that the list ends where its tail says
// and that the counts match the nodes.
void mend_queue(semaphore_slot* slot) {
  std::uint32_t queued = 0;
  post_one_waiter* last = nullptr;
  for (post_one_waiter* at = slot->queue_head; at != nullptr; at = at->next) {
    last = at;
    ++queued;
  }
  slot->queue_tail = last;
  const std::uint64_t state = slot->state.load(std::memory_order_relaxed);
  slot->state.store(tokens(state) | queued * one_sleeper, std::memory_order_relaxed);
  const std::uint64_t handle_half = slot->handle_and_waiters.load() & ~token_mask;
  slot->handle_and_waiters.store(handle_half | queued);
}

}  // namespace

void remake_event_queues_after_fork() {
  const std::uint32_t used = slots_ever_used();
  for (std::uint32_t index = 0; index < used; ++index) {
    semaphore_slot* slot = &semaphore_slots[index];
    if (!slot->queue_lock.held_in_child()) continue;
    slot->queue_lock.free_in_child();
    mend_queue(slot);
  }
}

}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosCreateEventSem(const char* name, HEV* event, ULONG attributes, ULONG initially_posted) {
  if (name != nullptr) return ERROR_INVALID_NAME;
  if (event == nullptr || (attributes & ~known_attributes) != 0) return ERROR_INVALID_PARAMETER;
  if (faults::consume_fault(faults::fault::event_semaphore_creation)) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  const std::uint64_t state = initially_posted != 0 ? posted : 0;
  HEV handle = 0;
  if (open_semaphore(semaphore_kind::event, attributes, state, &handle) == nullptr) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  *event = handle;
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV event) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (post_one(slot)) {
    post_to_queue(slot);
  } else {
    post_sticky(slot);
  }
  return NO_ERROR;
}

APIRET DosWaitEventSem(HEV event, ULONG timeout_ms) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (post_one(slot)) return wait_in_queue(slot, event, timeout_ms);
  if (tokens(slot->state.load()) != 0) return NO_ERROR;
  if (timeout_ms == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  if (!join_waiters(slot, event)) return ERROR_INVALID_HANDLE;
  const APIRET result = wait_sticky(slot, timeout_ms);
  leave_waiters(slot);
  return result;
}

APIRET DosCloseEventSem(HEV event) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  close_result closing = close_semaphore(slot, event);
  if (closing == close_result::busy && post_one(slot)) {
    drop_killed_waiters(slot);
    closing = close_semaphore(slot, event);
  }
  switch (closing) {
    case close_result::closed:
      return NO_ERROR;
    case close_result::busy:
      return ERROR_SEM_BUSY;
    case close_result::invalid:
      break;
  }
  return ERROR_INVALID_HANDLE;
}

}  // namespace os2
