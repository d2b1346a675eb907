// Mutex semaphores on a futex, the way the host's own mutexes work: a lock
// word that says only free, locked or contended, and beside it the
// holder's thread id, written by the holder alone.  Waiters sleep on the
// lock word, whose contended value does not change while the lock passes
// from thread to thread, so a waiter's sleep is not refused every time the
// holder changes; and the release makes the wake-up call only when
// somebody may sleep.  Uncontended request and release are one locked
// instruction each (none while the process has one thread).
#include <sys/single_threaded.h>

#include <platform/os2.h>

#include "host/faults_internal.h"
#include "host/futex.h"
#include "host/thread_control.h"
#include "os2/semaphore_table.h"

namespace platform {
namespace {

enum lock_value : std::uint32_t {
  lock_free = 0,
  lock_held = 1,
  // Held, and some thread may sleep on the word: its release wakes one.
  lock_contended = 2,
  // Stands in the word while a close checks for waiters.
  lock_closing = 3,
};
static_assert(lock_free == semaphore_layout::lock_free &&
              lock_held == semaphore_layout::lock_held &&
              lock_contended == semaphore_layout::lock_contended);

std::atomic<std::uint32_t>& lock_word(semaphore_slot* slot) { return low_word(slot->state); }
// Written only by the holder: right after it takes the lock word, and back
// to 0 right before it frees it; so a thread that finds its own id here
// holds the semaphore, and no other thread ever finds it.
std::atomic<std::uint32_t>& holder_word(semaphore_slot* slot) { return high_word(slot->state); }

// While the process has one thread, nothing can race for an owner word, so
// the uncontended request and release need no locked instruction (the
// host's own mutexes skip theirs the same way).  The host clears the flag
// in the creating thread before a second thread exists, and never sets it
// again, so a thread that sees it set is alone for the whole call.  A
// signal handler on the same thread meets the word only between whole
// loads and stores, as it would meet the compare-and-swap.
inline bool only_thread_of_process() { return __libc_single_threaded != 0; }

// Takes the lock word for a waiter, marking it contended: whoever takes it
// this way cannot know whether other waiters still sleep, so its release
// wakes one.  (Taking it plain as the last waiter saves that wake-up, but
// it lets the thread that just released take the word back and sleep
// against its own waker, and two threads then hand the lock over at
// nearly every hold.)  Every locked instruction on the word, even one that
// fails, takes its line from the holder, so a word already marked is left
// alone: its release will wake a sleeper.
bool take_as_waiter(std::atomic<std::uint32_t>& word) {
  if (word.load(std::memory_order_relaxed) == lock_contended) return false;
  return word.exchange(lock_contended, std::memory_order_acquire) == lock_free;
}

os2::APIRET request_blocked(semaphore_slot* slot, platform_thread* self, std::uint32_t timeout_ms) {
  std::atomic<std::uint32_t>& word = lock_word(slot);
  blocking_wait blocked(self);
  const deadline limit = deadline_after_ms(timeout_ms);
  while (!take_as_waiter(word)) {
    if (futex_wait(word, lock_contended, limit) == wait_result::timed_out) {
      std::uint32_t seen = lock_free;
      if (!word.compare_exchange_strong(seen, lock_contended, std::memory_order_acquire)) {
        return os2::ERROR_TIMEOUT;
      }
      break;
    }
  }
  holder_word(slot).store(self->tid, std::memory_order_relaxed);
  return os2::NO_ERROR;
}

// The request found the semaphore held: out of line, so that the
// uncontended request stays short.
[[gnu::noinline]] os2::APIRET request_held(semaphore_slot* slot, os2::HMTX mutex, std::uint32_t tid,
                                           std::uint32_t timeout_ms) {
  // The semaphore does not nest, and only its holder could release it: the
  // holder would wait for ever, so it is told at once.
  if (holder_word(slot).load(std::memory_order_relaxed) == tid ||
      timeout_ms == os2::SEM_IMMEDIATE_RETURN) {
    return os2::ERROR_TIMEOUT;
  }
  // The holder may be done by now: a free word is taken at once, before the
  // bookkeeping of a wait (plain, since sleepers left behind by a release
  // are looked after by the one it woke, which marks the word again).
  std::uint32_t seen = lock_free;
  if (lock_word(slot).load(std::memory_order_relaxed) == lock_free &&
      lock_word(slot).compare_exchange_strong(seen, lock_held, std::memory_order_acquire)) {
    holder_word(slot).store(tid, std::memory_order_relaxed);
    return os2::NO_ERROR;
  }
  if (!join_mutex_waiters(slot, mutex, tid)) return os2::ERROR_INVALID_HANDLE;
  const os2::APIRET result = request_blocked(slot, current_thread(), timeout_ms);
  leave_mutex_waiters(slot, tid);
  return result;
}

// The first request of a thread the platform has not met: meets it, then
// asks again.
[[gnu::noinline, gnu::cold]] os2::APIRET request_unmet(os2::HMTX mutex, std::uint32_t timeout_ms) {
  meet_calling_thread();
  return os2::DosRequestMutexSem(mutex, timeout_ms);
}

// Frees the lock word, waking one sleeper if there may be one.
void release_word(std::atomic<std::uint32_t>& word) {
  if (word.exchange(lock_free, std::memory_order_release) == lock_contended) {
    futex_wake(word, wake_one);
  }
}

}  // namespace

void wake_mutex_sleeper(std::atomic<std::uint32_t>& lock_word) { futex_wake(lock_word, wake_one); }

// Only the word this thread's swap set is undone: a word that has moved on
// since (a waiter of the slot's new semaphore marked it) is freed as its
// release would free it.
void give_back_stale_take(os2::HMTX mutex) {
  std::atomic<std::uint32_t>& word =
      lock_word(&semaphore_slots[mutex & semaphore_handle::index_mask]);
  std::uint32_t seen = lock_held;
  if (!word.compare_exchange_strong(seen, lock_free, std::memory_order_release)) {
    release_word(word);
  }
}

// The host's own flag, by address, so that the inline paths of other
// libraries read it without naming anything of the host.
const char* const process_has_one_thread = &__libc_single_threaded;

}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosCreateMutexSem(const char* name, HMTX* mutex, ULONG attributes, ULONG initially_owned) {
  if (name != nullptr) return ERROR_INVALID_NAME;
  if (mutex == nullptr || attributes != 0) return ERROR_INVALID_PARAMETER;
  if (faults::consume_fault(faults::fault::mutex_semaphore_creation)) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  constexpr int holder_shift = 32;
  const std::uint64_t state = initially_owned != 0
                                  ? std::uint64_t{current_tid()} << holder_shift | lock_held
                                  : std::uint64_t{lock_free};
  HMTX handle = 0;
  if (open_semaphore(semaphore_kind::mutex, attributes, state, &handle) == nullptr) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  *mutex = handle;
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX mutex, ULONG timeout_ms) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) [[unlikely]]
    return ERROR_INVALID_HANDLE;
  // A thread the platform has not met yet is met first, out of the line.
  const std::uint32_t tid = this_thread.tid;
  if (tid == 0) [[unlikely]]
    return request_unmet(mutex, timeout_ms);
  std::atomic<std::uint32_t>& word = lock_word(slot);
  if (only_thread_of_process()) {
    if (word.load(std::memory_order_relaxed) != lock_free) {
      return request_held(slot, mutex, tid, timeout_ms);
    }
    word.store(lock_held, std::memory_order_relaxed);
  } else {
    // Loaded first: a failing compare-and-swap would take the line from the
    // holder all the same.
    std::uint32_t seen = lock_free;
    if (word.load(std::memory_order_relaxed) != lock_free ||
        !word.compare_exchange_strong(seen, lock_held, std::memory_order_acquire,
                                      std::memory_order_relaxed)) [[unlikely]] {
      return request_held(slot, mutex, tid, timeout_ms);
    }
  }
  holder_word(slot).store(tid, std::memory_order_relaxed);
  return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX mutex) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) [[unlikely]]
    return ERROR_INVALID_HANDLE;
  std::atomic<std::uint32_t>& holder = holder_word(slot);
  // A thread the platform has not met (id 0 here) holds nothing.
  const std::uint32_t tid = this_thread.tid;
  if (tid == 0 || holder.load(std::memory_order_relaxed) != tid) return ERROR_NOT_OWNER;
  holder.store(0, std::memory_order_relaxed);
  std::atomic<std::uint32_t>& word = lock_word(slot);
  // Nobody can sleep on the word of a process with one thread.
  if (only_thread_of_process()) {
    word.store(lock_free, std::memory_order_relaxed);
  } else {
    release_word(word);
  }
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX mutex) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  std::atomic<std::uint32_t>& word = lock_word(slot);
  // Holding the lock word keeps new requests out while the waiters are
  // checked; a request that finds it sleeps and is woken by the release.
  std::uint32_t seen = lock_free;
  if (!word.compare_exchange_strong(seen, lock_closing)) return ERROR_SEM_BUSY;
  switch (close_mutex_slot(slot, mutex)) {
    case close_result::closed:
      return NO_ERROR;
    case close_result::busy:
      release_word(word);
      return ERROR_SEM_BUSY;
    case close_result::invalid:
      release_word(word);
      break;
  }
  return ERROR_INVALID_HANDLE;
}

}  // namespace os2
