// The table behind every semaphore handle.  A handle is a 32-bit number:
//   bit 31       the kind (event or mutex), so one kind's handle never
//                opens the other kind's semaphore
//   bits 18..30  the slot's generation, bumped at every reuse, never 0, so
//                no handle is ever 0 and a stale handle misses its slot
//   bits 0..17   the slot's index
// Slots are never freed, so a lookup needs no lock, and a garbage handle
// finds either nothing or a slot whose handle does not match.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/mutex_fast_path.h>
#include <platform/os2.h>

#include "host/internal_lock.h"
#include "host/thread_table.h"

namespace platform {

enum class semaphore_kind : std::uint32_t { event = 0, mutex = 1 };

// A thread blocked on a post-one event semaphore: a node on its own stack,
// in the semaphore's queue until a post picks it or it gives up.
struct post_one_waiter {
  post_one_waiter* next;
  // 0 while it waits, 1 once a post has picked it.  Written under the
  // queue's lock.
  std::atomic<std::uint32_t> released;
  // The futex bits it sleeps with on the slot's wake_sequence: a post wakes
  // only the sleepers whose bits meet the picked one's.
  std::uint32_t wake_bits;
  // Its owner, so that a post can pass over a thread killed in the wait.
  const platform_thread* thread;
};

// One cache line each: threads that use different semaphores never slow
// each other down by sharing a line.
inline constexpr std::size_t semaphore_slot_alignment = 64;

// The first two words (semaphore_slot_words, which the inline mutex paths
// of platform/mutex_fast_path.h read as well):
//   handle_and_waiters  high half: the slot's handle while it is open, 0
//                       once closed; low half: for event semaphores the
//                       threads inside a wait on it (one word, so that a
//                       close and a new waiter can never both succeed), for
//                       mutex semaphores the flag of a close that is
//                       looking at their waiter count (join_mutex_waiters).
//   state               event semaphores: low half tokens (the futex word),
//                       high half sleepers (waiters that have not taken a
//                       token).  Mutex semaphores: the low half is the lock
//                       word (the futex word: free, locked, or contended
//                       when somebody may sleep on it), the high half the
//                       holder's thread id.
struct alignas(semaphore_slot_alignment) semaphore_slot : semaphore_slot_words {
  std::uint32_t attributes;
  // The allocator's own fields.
  std::uint32_t generation;
  std::uint32_t next_free;
  // Post-one event semaphores: the threads blocked on it, oldest first, so
  // that a post goes to a thread that was already waiting and never to one
  // that comes later.  Guarded by queue_lock; empty whenever the slot is
  // closed, since a close waits for every waiter to leave.
  internal_lock queue_lock;
  post_one_waiter* queue_head;
  post_one_waiter* queue_tail;
  // The futex word the queued threads sleep on, moved by every post that
  // picks one.  In the slot, which outlives every waiter: a post never
  // touches a waiter's node once it has let the lock go.
  std::atomic<std::uint32_t> wake_sequence;
};
static_assert(sizeof(semaphore_slot) == semaphore_slot_alignment);

namespace semaphore_handle {
inline constexpr std::uint32_t index_bits = 18;
inline constexpr std::uint32_t index_mask = (1u << index_bits) - 1;
inline constexpr std::uint32_t generation_bits = 13;
inline constexpr std::uint32_t generation_mask = (1u << generation_bits) - 1;
inline constexpr std::uint32_t kind_shift = index_bits + generation_bits;
inline constexpr int handle_shift = 32;  // of the handle in handle_and_waiters

inline constexpr std::uint32_t slot_count = index_mask + 1;
}  // namespace semaphore_handle

static_assert(sizeof(semaphore_slot) == semaphore_layout::slot_size);
static_assert(semaphore_handle::index_mask == semaphore_layout::index_mask);
static_assert(semaphore_handle::kind_shift == semaphore_layout::kind_shift);
static_assert(static_cast<std::uint32_t>(semaphore_kind::mutex) == semaphore_layout::mutex_kind);
static_assert(semaphore_handle::handle_shift == semaphore_layout::handle_shift);

// Every slot there can be, at a fixed address: a slot is found by
// arithmetic alone, with no load on the way to the compare-and-swap that
// every request and release makes.  The host gives the pages of this zero
// block only as slots are first used.
// Hidden: found from the platform's own code at a fixed offset, not
// through the global offset table.
extern semaphore_slot semaphore_slots[semaphore_handle::slot_count]
    __attribute__((visibility("hidden")));

// The slot that the handle names, when the handle is open and of this kind;
// otherwise null.  A few loads, no lock; inline, since every request and
// release starts with it.
inline semaphore_slot* find_semaphore(std::uint32_t handle, semaphore_kind kind) {
  using namespace semaphore_handle;
  // A free slot holds 0 where an open one holds its handle: 0 itself must
  // never match.
  if (handle == 0 || (handle >> kind_shift) != static_cast<std::uint32_t>(kind)) return nullptr;
  semaphore_slot* slot = &semaphore_slots[handle & index_mask];
  const std::uint64_t open = slot->handle_and_waiters.load(std::memory_order_acquire);
  return (open >> handle_shift) == handle ? slot : nullptr;
}

// A slot for a new semaphore with its state set, and its handle in *handle;
// null when the table is full.  The slot is open once this returns.
semaphore_slot* open_semaphore(semaphore_kind kind, std::uint32_t attributes,
                               std::uint64_t initial_state, std::uint32_t* handle);

enum class close_result { closed, busy, invalid };
// Closes the handle unless threads still wait on it.  The caller has checked
// whatever else makes the semaphore busy.
close_result close_semaphore(semaphore_slot* slot, std::uint32_t handle);
// The same, from the given value of handle_and_waiters.
close_result close_semaphore_from(semaphore_slot* slot, std::uint32_t handle,
                                  std::uint64_t open_word);

// Counts the caller in as a waiter of an event semaphore; false when the
// handle was closed meanwhile.
bool join_waiters(semaphore_slot* slot, std::uint32_t handle);
void leave_waiters(semaphore_slot* slot);

// Mutex semaphores count their waiters apart from the slot, off the line
// of the lock word, which the holder needs for itself: a blocked request
// then makes no locked instruction on that line besides the lock word's
// own.  The slot's low half (the event semaphores' waiter count) only
// flags a close that is looking at the count.  The caller's thread id
// picks the stripe of the count it joins, and its leave gives the same.
bool join_mutex_waiters(semaphore_slot* slot, std::uint32_t handle, std::uint32_t tid);
void leave_mutex_waiters(semaphore_slot* slot, std::uint32_t tid);
unsigned mutex_waiter_count(const semaphore_slot* slot);
// Closes a mutex semaphore whose lock word the caller holds, unless a
// thread waits on it.
close_result close_mutex_slot(semaphore_slot* slot, std::uint32_t handle);
// Semaphores of either kind open right now.
std::uint32_t open_semaphore_count();
// One past the highest slot index ever handed out.
std::uint32_t slots_ever_used();

// The allocator's lock, held across a fork (fork_handlers.cpp).  The caller
// is inside a busy section.
void hold_semaphore_allocator_for_fork();
void release_semaphore_allocator_after_fork();

// In the child of a fork (event_semaphores.cpp): a post-one queue whose lock
// a thread of the parent held is made whole again.
void remake_event_queues_after_fork();

// The futex word inside state: its low half on this little-endian host.
inline std::atomic<std::uint32_t>& low_word(std::atomic<std::uint64_t>& word) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  return reinterpret_cast<std::atomic<std::uint32_t>&>(word);
}

// The high half of state.
inline std::atomic<std::uint32_t>& high_word(std::atomic<std::uint64_t>& word) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&word)[1];
}

}  // namespace platform
