/*
 * Hands out semaphore slots and turns 32-bit handles back into them. Opening takes a slot from the
 * closed queue or a fresh index, fills it in, and publishes its handle last; lookup goes from the
 * index bits to a chunk and compares the whole handle. Closing swaps the handle word to 0 and
 * queues the slot for reuse. The allocator lock guards the queue and the fresh index, while
 * lookups, waiter counts and the closing swap rely on atomics alone.
 */
#include "semaphore_table.h"

#include <cstdlib>

#include "internal_lock.h"

namespace platform {
namespace {

constexpr std::uint32_t index_bits = 18;
constexpr std::uint32_t index_mask = (1u << index_bits) - 1;
constexpr std::uint32_t generation_bits = 13;
constexpr std::uint32_t generation_mask = (1u << generation_bits) - 1;
constexpr std::uint32_t kind_shift = index_bits + generation_bits;

constexpr std::uint32_t chunk_bits = 9;
constexpr std::uint32_t chunk_size = 1u << chunk_bits;
// 262144 indexes in chunks of 512 make 512 chunks, each allocated when its first index is handed
// out.
constexpr std::uint32_t chunk_count = (index_mask + 1) / chunk_size;
// Index 0 stays unused, so that a handle made only of small numbers never
// names a slot.
constexpr std::uint32_t first_index = 1;
// Closed slots wait in a queue and are reused only once this many have
// gathered: a stale handle then meets its old slot only after thousands of
// generations of other slots' reuse.
constexpr std::uint32_t reuse_after = 256;

constexpr std::uint64_t waiter_mask = 0xFFFFFFFFu;
constexpr int handle_shift = 32;

std::atomic<semaphore_slot*> chunks[chunk_count];

internal_lock allocator;
std::uint32_t next_fresh = first_index;
std::uint32_t free_head = 0;
std::uint32_t free_tail = 0;
std::uint32_t free_count = 0;

semaphore_slot* slot_at(std::uint32_t index) {
  // Pairs with the release store in fresh_slot, so a reader that sees the chunk also sees its
  // zeroed slots.
  semaphore_slot* chunk = chunks[index >> chunk_bits].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[index & (chunk_size - 1)];
}

// Holding the allocator.
semaphore_slot* fresh_slot(std::uint32_t* index) {
  if (next_fresh > index_mask) return nullptr;
  std::atomic<semaphore_slot*>& chunk = chunks[next_fresh >> chunk_bits];
  if (chunk.load(std::memory_order_relaxed) == nullptr) {
    // Zeroed memory makes each new slot read as closed, with generation 0. If this fails,
    // next_fresh has not moved and a later open can try again.
    void* memory = calloc(chunk_size, sizeof(semaphore_slot));
    if (memory == nullptr) return nullptr;
    chunk.store(static_cast<semaphore_slot*>(memory), std::memory_order_release);
  }
  *index = next_fresh++;
  return slot_at(*index);
}

// Holding the allocator.
semaphore_slot* reused_slot(std::uint32_t* index) {
  if (free_count == 0) return nullptr;
  *index = free_head;
  semaphore_slot* slot = slot_at(free_head);
  free_head = slot->next_free;
  if (--free_count == 0) free_tail = 0;
  return slot;
}

// An event with generation 1 at index 5 gets 1 << 18 | 5 = 262149; a mutex there has bit 31 set as
// well.
std::uint32_t handle_of(semaphore_kind kind, std::uint32_t generation, std::uint32_t index) {
  return static_cast<std::uint32_t>(kind) << kind_shift | generation << index_bits | index;
}

}  // namespace

semaphore_slot* find_semaphore(std::uint32_t handle, semaphore_kind kind) {
  // A free slot holds 0 where an open one holds its handle: 0 itself must
  // never match.
  if (handle == 0 || (handle >> kind_shift) != static_cast<std::uint32_t>(kind)) return nullptr;
  semaphore_slot* slot = slot_at(handle & index_mask);
  if (slot == nullptr) return nullptr;
  const std::uint64_t open = slot->handle_and_waiters.load(std::memory_order_acquire);
  return (open >> handle_shift) == handle ? slot : nullptr;
}

semaphore_slot* open_semaphore(semaphore_kind kind, std::uint32_t attributes,
                               std::uint64_t initial_state, std::uint32_t* handle) {
  busy_section busy;
  lock_guard<internal_lock> guard(allocator);
  std::uint32_t index = 0;
  // Below 256 queued slots a fresh index is preferred; a shorter queue is used only when no fresh
  // slot can be had.
  semaphore_slot* slot = free_count >= reuse_after ? reused_slot(&index) : nullptr;
  if (slot == nullptr) slot = fresh_slot(&index);
  if (slot == nullptr) slot = reused_slot(&index);
  if (slot == nullptr) return nullptr;
  std::uint32_t generation = (slot->generation + 1) & generation_mask;
  // After 8191 the masked sum is 0, so the count goes on at 1.
  if (generation == 0) generation = 1;
  slot->generation = generation;
  slot->attributes = attributes;
  slot->state.store(initial_state, std::memory_order_relaxed);
  *handle = handle_of(kind, generation, index);
  // Stored last with release: whoever finds the handle also sees the attributes and state. The
  // waiter half starts at 0.
  slot->handle_and_waiters.store(std::uint64_t{*handle} << handle_shift, std::memory_order_release);
  return slot;
}

close_result close_semaphore(semaphore_slot* slot, std::uint32_t handle) {
  std::uint64_t expected = std::uint64_t{handle} << handle_shift;
  // Succeeds only with this handle and zero waiters. On failure expected holds the word found,
  // which tells busy from invalid.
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
    slot_at(free_tail)->next_free = index;
  }
  free_tail = index;
  ++free_count;
  return close_result::closed;
}

bool join_waiters(semaphore_slot* slot, std::uint32_t handle) {
  std::uint64_t seen = slot->handle_and_waiters.load();
  do {
    // A full count is refused too, since one more would carry into the handle half.
    if ((seen >> handle_shift) != handle || (seen & waiter_mask) == waiter_mask) return false;
  } while (!slot->handle_and_waiters.compare_exchange_weak(seen, seen + 1));
  return true;
}

// Must match one successful join_waiters: an extra call at count 0 would borrow from the handle
// half.
void leave_waiters(semaphore_slot* slot) { slot->handle_and_waiters.fetch_sub(1); }

}  // namespace platform
