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

#include <platform/os2.h>

namespace platform {

enum class semaphore_kind : std::uint32_t { event = 0, mutex = 1 };

struct semaphore_slot {
  // High half: the slot's handle while it is open, 0 once closed.  Low
  // half: threads inside a wait on it.  One word, so that a close and a new
  // waiter can never both succeed.
  std::atomic<std::uint64_t> handle_and_waiters;
  // Event semaphores: low half tokens (the futex word), high half sleepers
  // (waiters that have not taken a token).  Mutex semaphores: the low half
  // is the owner word (owner id, plus mutex_contended when somebody may
  // sleep on it).
  std::atomic<std::uint64_t> state;
  std::uint32_t attributes;
  // The allocator's own fields.
  std::uint32_t generation;
  std::uint32_t next_free;
};

// The slot that the handle names, when the handle is open and of this kind;
// otherwise null.  A few loads, no lock.
semaphore_slot* find_semaphore(std::uint32_t handle, semaphore_kind kind);

// A slot for a new semaphore with its state set, and its handle in *handle;
// null when the table is full.  The slot is open once this returns.
semaphore_slot* open_semaphore(semaphore_kind kind, std::uint32_t attributes,
                               std::uint64_t initial_state, std::uint32_t* handle);

enum class close_result { closed, busy, invalid };
// Closes the handle unless threads still wait on it.  The caller has checked
// whatever else makes the semaphore busy.
close_result close_semaphore(semaphore_slot* slot, std::uint32_t handle);

// Counts the caller in as a waiter; false when the handle was closed meanwhile.
bool join_waiters(semaphore_slot* slot, std::uint32_t handle);
void leave_waiters(semaphore_slot* slot);

// The futex word inside state: its low half on this little-endian host.
inline std::atomic<std::uint32_t>& low_word(std::atomic<std::uint64_t>& word) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  return reinterpret_cast<std::atomic<std::uint32_t>&>(word);
}

}  // namespace platform
