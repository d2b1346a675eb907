// The uncontended halves of DosRequestMutexSem and DosReleaseMutexSem,
// inline, for callers that lock and unlock so often that the call into the
// platform library would cost more than the work: a free semaphore is taken
// with one compare-and-swap and given back with one exchange, at the
// caller.  Whatever these do not settle (a held or unknown semaphore, a
// thread the platform has not met, a release by a non-holder) they leave
// untouched, for the full call to answer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <platform/os2.h>
#include <platform/thread_block.h>

#pragma GCC visibility push(default)

namespace platform {

// The first two words of every semaphore slot, the only ones read here.
struct semaphore_slot_words {
  // High half: the slot's handle while it is open, 0 once closed.
  std::atomic<std::uint64_t> handle_and_waiters;
  // For a mutex semaphore: the low half is the lock word, the high half the
  // holder's thread id.
  std::atomic<std::uint64_t> state;
};

namespace semaphore_layout {
inline constexpr std::size_t slot_size = 64;
inline constexpr std::uint32_t index_mask = (1u << 18) - 1;
inline constexpr std::uint32_t kind_shift = 31;
inline constexpr std::uint32_t mutex_kind = 1;
inline constexpr int handle_shift = 32;
inline constexpr std::uint32_t lock_free = 0;
inline constexpr std::uint32_t lock_held = 1;
inline constexpr std::uint32_t lock_contended = 2;
}  // namespace semaphore_layout

// The slots, one after another, semaphore_layout::slot_size bytes each.
extern std::byte semaphore_slot_memory[];

// Wakes one thread asleep on a lock word that a release found contended.
void wake_mutex_sleeper(std::atomic<std::uint32_t>& lock_word);

// Non-zero while the process has one thread: then nothing can race for a
// lock word, and a plain load and store do what the locked instructions
// would.  It turns zero, for good, before a second thread exists, in the
// thread that makes it.
extern const char* const process_has_one_thread;

namespace fast_path {

inline semaphore_slot_words* open_mutex_slot(os2::HMTX mutex) {
  using namespace semaphore_layout;
  if ((mutex >> kind_shift) != mutex_kind) return nullptr;
  auto* slot = reinterpret_cast<semaphore_slot_words*>(semaphore_slot_memory +
                                                       (mutex & index_mask) * slot_size);
  const std::uint64_t open = slot->handle_and_waiters.load(std::memory_order_acquire);
  return (open >> handle_shift) == mutex ? slot : nullptr;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
// The halves of the state word on this little-endian host.
inline std::atomic<std::uint32_t>& low_half(std::atomic<std::uint64_t>& word) {
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&word)[0];
}
inline std::atomic<std::uint32_t>& high_half(std::atomic<std::uint64_t>& word) {
  return reinterpret_cast<std::atomic<std::uint32_t>*>(&word)[1];
}
inline std::atomic<std::uint32_t>& lock_word(semaphore_slot_words* slot) {
  return low_half(slot->state);
}
inline std::atomic<std::uint32_t>& holder_word(semaphore_slot_words* slot) {
  return high_half(slot->state);
}

}  // namespace fast_path

// The slot of an open mutex semaphore, for a thread the platform has met;
// null otherwise, and the full calls decide.
inline semaphore_slot_words* mutex_slot_for_caller(os2::HMTX mutex) {
  if (this_thread.tid == 0) return nullptr;
  return fast_path::open_mutex_slot(mutex);
}

// True when the calling thread holds the semaphore of this slot.  Exact:
// only the holder writes its id there, right after taking the lock word
// and back to 0 right before freeing it.  A read of the slot's own line,
// which a request is about to take anyway.
inline bool held_by_caller(semaphore_slot_words* slot) {
  return fast_path::holder_word(slot).load(std::memory_order_relaxed) == this_thread.tid;
}

// True when the semaphore of this slot was free and now belongs to the
// caller, exactly as DosRequestMutexSem would have answered NO_ERROR; false
// when that call has to decide.
inline bool take_free_mutex(semaphore_slot_words* slot) {
  using namespace semaphore_layout;
  std::atomic<std::uint32_t>& word = fast_path::lock_word(slot);
  if (*process_has_one_thread != 0) {
    if (word.load(std::memory_order_relaxed) != lock_free) return false;
    word.store(lock_held, std::memory_order_relaxed);
  } else {
    std::uint32_t seen = lock_free;
    if (!word.compare_exchange_strong(seen, lock_held, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return false;
    }
  }
  fast_path::holder_word(slot).store(this_thread.tid, std::memory_order_relaxed);
  return true;
}

enum class swap_take {
  // The caller holds the semaphore.
  taken,
  // The word was not free; DosRequestMutexSem decides.
  refused,
  // The word was free, but the slot no longer belongs to this handle: the
  // caller holds a word that is not its own and gives it back at once with
  // give_back_stale_take, before anything else.
  stale,
};

// Gives back the word of a stale take, waking a sleeper that came meanwhile.
void give_back_stale_take(os2::HMTX mutex);

// take_free_mutex by handle, for a caller with its own hot path under
// contention: the compare-and-swap comes before any other look at the
// slot's line.  A look first fetches the line shared, and the swap then
// fetches it again, both while the lock stands free: a waiter that wakes
// in that gap takes it, and the lock changes hands at nearly every such
// miss instead of staying with the thread that runs.  The handle is checked
// right after, on the line the swap has brought.  A slot closed since keeps
// its closing value in the word, so the swap fails; one opened again for
// another semaphore answers stale.
inline swap_take take_mutex_swap_first(os2::HMTX mutex) {
  using namespace semaphore_layout;
  const std::uint32_t tid = this_thread.tid;
  if (tid == 0 || (mutex >> kind_shift) != mutex_kind) return swap_take::refused;
  auto* slot = reinterpret_cast<semaphore_slot_words*>(semaphore_slot_memory +
                                                       (mutex & index_mask) * slot_size);
  std::atomic<std::uint32_t>& word = fast_path::lock_word(slot);
  if (*process_has_one_thread != 0) {
    // Nothing races here: the handle first, then plain words.
    if ((slot->handle_and_waiters.load(std::memory_order_acquire) >> handle_shift) != mutex ||
        word.load(std::memory_order_relaxed) != lock_free) {
      return swap_take::refused;
    }
    word.store(lock_held, std::memory_order_relaxed);
  } else {
    std::uint32_t seen = lock_free;
    if (!word.compare_exchange_strong(seen, lock_held, std::memory_order_acquire,
                                      std::memory_order_relaxed)) [[unlikely]] {
      return swap_take::refused;
    }
    if ((slot->handle_and_waiters.load(std::memory_order_relaxed) >> handle_shift) != mutex)
        [[unlikely]] {
      return swap_take::stale;
    }
  }
  fast_path::holder_word(slot).store(tid, std::memory_order_relaxed);
  return swap_take::taken;
}

// take_free_mutex by handle.
inline bool request_mutex_at_once(os2::HMTX mutex) {
  semaphore_slot_words* slot = mutex_slot_for_caller(mutex);
  return slot != nullptr && take_free_mutex(slot);
}

// True when the caller held the semaphore and has released it, exactly as
// DosReleaseMutexSem would have; false when that call has to answer.
inline bool release_mutex_at_once(os2::HMTX mutex) {
  using namespace semaphore_layout;
  const std::uint32_t tid = this_thread.tid;
  semaphore_slot_words* slot = fast_path::open_mutex_slot(mutex);
  if (tid == 0 || slot == nullptr) return false;
  std::atomic<std::uint32_t>& holder = fast_path::holder_word(slot);
  if (holder.load(std::memory_order_relaxed) != tid) return false;
  // Cleared before the lock word: once that is free the next holder writes
  // its own id.
  holder.store(0, std::memory_order_relaxed);
  std::atomic<std::uint32_t>& word = fast_path::lock_word(slot);
  // Nobody can sleep on the word of a process with one thread.
  if (*process_has_one_thread != 0) {
    word.store(lock_free, std::memory_order_relaxed);
  } else if (word.exchange(lock_free, std::memory_order_release) == lock_contended) {
    wake_mutex_sleeper(word);
  }
  return true;
}

}  // namespace platform

#pragma GCC visibility pop
