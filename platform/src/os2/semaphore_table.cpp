#include "os2/semaphore_table.h"

#include <sched.h>

#include <cstddef>

#include "host/busy_section.h"
#include "host/internal_lock.h"

namespace platform {
namespace {

using namespace semaphore_handle;

// Index 0 stays unused, so that a handle made only of small numbers never
// names a slot.
constexpr std::uint32_t first_index = 1;
// Closed slots wait in a queue and are reused only once this many have
// gathered: a stale handle then meets its old slot only after thousands of
// generations of other slots' reuse.
constexpr std::uint32_t reuse_after = 256;

constexpr std::uint64_t waiter_mask = 0xFFFFFFFFu;

internal_lock allocator;
std::uint32_t next_fresh = first_index;
std::uint32_t free_head = 0;
std::uint32_t free_tail = 0;
std::uint32_t free_count = 0;
// For the test-only count of open handles.
std::atomic<std::uint32_t> open_count{0};

// Holding the allocator.
semaphore_slot* fresh_slot(std::uint32_t* index) {
  if (next_fresh > index_mask) return nullptr;
  *index = next_fresh++;
  return &semaphore_slots[*index];
}

// Holding the allocator.
semaphore_slot* reused_slot(std::uint32_t* index) {
  if (free_count == 0) return nullptr;
  *index = free_head;
  semaphore_slot* slot = &semaphore_slots[free_head];
  free_head = slot->next_free;
  if (--free_count == 0) free_tail = 0;
  return slot;
}

std::uint32_t handle_of(semaphore_kind kind, std::uint32_t generation, std::uint32_t index) {
  return static_cast<std::uint32_t>(kind) << kind_shift | generation << index_bits | index;
}

}  // namespace

constinit semaphore_slot semaphore_slots[slot_count]{};
// The same block under the name that the inline paths of other libraries
// reach (through their global offset table).
extern std::byte semaphore_slot_memory[sizeof semaphore_slots]
    __attribute__((alias("_ZN8platform15semaphore_slotsE")));

semaphore_slot* open_semaphore(semaphore_kind kind, std::uint32_t attributes,
                               std::uint64_t initial_state, std::uint32_t* handle) {
  busy_section busy;
  lock_guard<internal_lock> guard(allocator);
  std::uint32_t index = 0;
  semaphore_slot* slot = free_count >= reuse_after ? reused_slot(&index) : nullptr;
  if (slot == nullptr) slot = fresh_slot(&index);
  if (slot == nullptr) slot = reused_slot(&index);
  if (slot == nullptr) return nullptr;
  std::uint32_t generation = (slot->generation + 1) & generation_mask;
  if (generation == 0) generation = 1;
  slot->generation = generation;
  slot->attributes = attributes;
  slot->state.store(initial_state, std::memory_order_relaxed);
  *handle = handle_of(kind, generation, index);
  slot->handle_and_waiters.store(std::uint64_t{*handle} << handle_shift, std::memory_order_release);
  open_count.fetch_add(1, std::memory_order_relaxed);
  return slot;
}

close_result close_semaphore(semaphore_slot* slot, std::uint32_t handle) {
  return close_semaphore_from(slot, handle, std::uint64_t{handle} << handle_shift);
}

close_result close_semaphore_from(semaphore_slot* slot, std::uint32_t handle,
                                  std::uint64_t open_word) {
  std::uint64_t expected = open_word;
  if (!slot->handle_and_waiters.compare_exchange_strong(expected, 0)) {
    return (expected >> handle_shift) == handle ? close_result::busy : close_result::invalid;
  }
  busy_section busy;
  lock_guard<internal_lock> guard(allocator);
  const std::uint32_t index = handle & index_mask;
  slot->next_free = 0;
  if (free_count == 0) {
    free_head = index;
  } else {
    semaphore_slots[free_tail].next_free = index;
  }
  free_tail = index;
  ++free_count;
  open_count.fetch_sub(1, std::memory_order_relaxed);
  return close_result::closed;
}

bool join_waiters(semaphore_slot* slot, std::uint32_t handle) {
  std::uint64_t seen = slot->handle_and_waiters.load();
  do {
    if ((seen >> handle_shift) != handle || (seen & waiter_mask) == waiter_mask) return false;
  } while (!slot->handle_and_waiters.compare_exchange_weak(seen, seen + 1));
  return true;
}

void leave_waiters(semaphore_slot* slot) { slot->handle_and_waiters.fetch_sub(1); }

namespace {

// Each slot's count is split into stripes by the waiter's thread id, one
// packed array per stripe: waiters of one mutex then count themselves in
// and out on different lines, and the thread that leaves a wait holding
// the lock does not queue for a line behind the others' counting (with a
// single word the waiters' increments stood in every hand-over).  Only
// threads that block (and a close, which sums the stripes) touch them,
// never a holder.
constexpr std::uint32_t mutex_waiter_stripes = 16;
std::atomic<std::uint32_t> mutex_waiters[mutex_waiter_stripes][slot_count];
constexpr std::uint64_t mutex_closing = 1;

std::size_t slot_index(const semaphore_slot* slot) {
  return static_cast<std::size_t>(slot - semaphore_slots);
}

// A thread keeps its stripe for life, so its leave finds the word its join
// raised.
std::atomic<std::uint32_t>& mutex_waiters_of(const semaphore_slot* slot, std::uint32_t tid) {
  return mutex_waiters[tid % mutex_waiter_stripes][slot_index(slot)];
}

}  // namespace

// A waiter counts itself in, then looks at the handle; a close flags the
// handle, then looks at every stripe of the count (all sequentially
// consistent).  So either the close sees the waiter and stays open, or the
// waiter sees the flag (or the handle gone): a waiter that saw no flag was
// counted before the flag went up, and stays counted in its own stripe
// until it leaves.  Under the flag the waiter stays counted and waits for
// the close's answer, which comes in a few instructions.
bool join_mutex_waiters(semaphore_slot* slot, std::uint32_t handle, std::uint32_t tid) {
  std::atomic<std::uint32_t>& waiters = mutex_waiters_of(slot, tid);
  waiters.fetch_add(1);
  for (;;) {
    const std::uint64_t seen = slot->handle_and_waiters.load();
    if ((seen >> handle_shift) != handle) {
      waiters.fetch_sub(1);
      return false;
    }
    if ((seen & mutex_closing) == 0) return true;
    sched_yield();
  }
}

void leave_mutex_waiters(semaphore_slot* slot, std::uint32_t tid) {
  mutex_waiters_of(slot, tid).fetch_sub(1);
}

unsigned mutex_waiter_count(const semaphore_slot* slot) {
  unsigned count = 0;
  for (const auto& stripe : mutex_waiters) count += stripe[slot_index(slot)].load();
  return count;
}

close_result close_mutex_slot(semaphore_slot* slot, std::uint32_t handle) {
  const std::uint64_t open = std::uint64_t{handle} << handle_shift;
  std::uint64_t expected = open;
  if (!slot->handle_and_waiters.compare_exchange_strong(expected, open | mutex_closing)) {
    return close_result::invalid;
  }
  if (mutex_waiter_count(slot) != 0) {
    slot->handle_and_waiters.store(open);
    return close_result::busy;
  }
  // Straight from the flag to closed: a waiter that came since waits on the
  // flag and then finds the handle gone.
  return close_semaphore_from(slot, handle, open | mutex_closing);
}

std::uint32_t open_semaphore_count() { return open_count.load(std::memory_order_relaxed); }

std::uint32_t slots_ever_used() { return next_fresh; }

void hold_semaphore_allocator_for_fork() { allocator.lock(); }
void release_semaphore_allocator_after_fork() { allocator.unlock(); }

}  // namespace platform
