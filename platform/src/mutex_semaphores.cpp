// Mutex semaphores on a futex.  The owner word holds the holder's thread id,
// or 0; mutex_contended is set once a thread may sleep on it, so that only
// then does a release make the wake-up call.  Uncontended request and
// release are one compare-and-swap each.
#include <sys/single_threaded.h>

#include <platform/os2.h>

#include "faults_internal.h"
#include "futex.h"
#include "semaphore_table.h"
#include "thread_control.h"

namespace platform {
namespace {

constexpr std::uint32_t mutex_contended = 0x80000000u;
constexpr std::uint32_t owner_mask = ~mutex_contended;
// Stands in the owner word while a close checks for waiters; never a
// thread id.
constexpr std::uint32_t closing = owner_mask;

std::atomic<std::uint32_t>& owner_word(semaphore_slot* slot) { return low_word(slot->state); }

// While the process has one thread, nothing can race for an owner word, so
// the uncontended request and release need no locked instruction (the
// host's own mutexes skip theirs the same way).  The host clears the flag
// in the creating thread before a second thread exists, and never sets it
// again, so a thread that sees it set is alone for the whole call.  A
// signal handler on the same thread meets the word only between whole
// loads and stores, as it would meet the compare-and-swap.
inline bool only_thread_of_process() { return __libc_single_threaded != 0; }

os2::APIRET request_blocked(semaphore_slot* slot, platform_thread* self,
                            std::uint32_t timeout_ms) {
  std::atomic<std::uint32_t>& word = owner_word(slot);
  blocking_wait blocked(self);
  const deadline limit = deadline_after_ms(timeout_ms);
  for (;;) {
    std::uint32_t seen = word.load();
    if (seen == 0) {
      // Taken as contended: others may sleep here, and the release must
      // wake them.
      if (word.compare_exchange_strong(seen, self->tid | mutex_contended)) return os2::NO_ERROR;
      continue;
    }
    if ((seen & mutex_contended) == 0 &&
        !word.compare_exchange_strong(seen, seen | mutex_contended)) {
      continue;
    }
    if (futex_wait(word, seen | mutex_contended, limit) == wait_result::timed_out) {
      seen = 0;
      if (word.compare_exchange_strong(seen, self->tid | mutex_contended)) return os2::NO_ERROR;
      return os2::ERROR_TIMEOUT;
    }
  }
}

// The request found the semaphore held: out of line, so that the
// uncontended request stays short.
[[gnu::noinline]] os2::APIRET request_held(semaphore_slot* slot, os2::HMTX mutex,
                                           std::uint32_t tid, std::uint32_t seen,
                                           std::uint32_t timeout_ms) {
  // The semaphore does not nest, and only its holder could release it: the
  // holder would wait for ever, so it is told at once.
  if ((seen & owner_mask) == tid || timeout_ms == os2::SEM_IMMEDIATE_RETURN) {
    return os2::ERROR_TIMEOUT;
  }
  if (!join_waiters(slot, mutex)) return os2::ERROR_INVALID_HANDLE;
  const os2::APIRET result = request_blocked(slot, current_thread(), timeout_ms);
  leave_waiters(slot);
  return result;
}

void release_word(std::atomic<std::uint32_t>& word) {
  if (word.exchange(0) & mutex_contended) futex_wake(word, wake_one);
}

}  // namespace
}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosCreateMutexSem(const char* name, HMTX* mutex, ULONG attributes, ULONG initially_owned) {
  if (name != nullptr) return ERROR_INVALID_NAME;
  if (mutex == nullptr || attributes != 0) return ERROR_INVALID_PARAMETER;
  if (faults::consume_fault(faults::fault::mutex_semaphore_creation)) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  const std::uint64_t owner = initially_owned != 0 ? current_tid() : 0;
  HMTX handle = 0;
  if (open_semaphore(semaphore_kind::mutex, attributes, owner, &handle) == nullptr) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  *mutex = handle;
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX mutex, ULONG timeout_ms) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) [[unlikely]] return ERROR_INVALID_HANDLE;
  const std::uint32_t tid = current_tid();
  std::atomic<std::uint32_t>& word = owner_word(slot);
  std::uint32_t seen = 0;
  if (only_thread_of_process()) {
    seen = word.load(std::memory_order_relaxed);
    if (seen == 0) {
      word.store(tid, std::memory_order_relaxed);
      return NO_ERROR;
    }
  } else if (word.compare_exchange_strong(seen, tid, std::memory_order_acquire,
                                          std::memory_order_relaxed)) [[likely]] {
    return NO_ERROR;
  }
  return request_held(slot, mutex, tid, seen, timeout_ms);
}

APIRET DosReleaseMutexSem(HMTX mutex) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) [[unlikely]] return ERROR_INVALID_HANDLE;
  const std::uint32_t tid = current_tid();
  std::atomic<std::uint32_t>& word = owner_word(slot);
  // Nobody can sleep on the word of a process with one thread.
  if (only_thread_of_process() && word.load(std::memory_order_relaxed) == tid) {
    word.store(0, std::memory_order_relaxed);
    return NO_ERROR;
  }
  std::uint32_t seen = tid;
  if (word.compare_exchange_strong(seen, 0, std::memory_order_release,
                                   std::memory_order_relaxed)) [[likely]] {
    return NO_ERROR;
  }
  if ((seen & owner_mask) != tid) return ERROR_NOT_OWNER;
  release_word(word);
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX mutex) {
  semaphore_slot* slot = find_semaphore(mutex, semaphore_kind::mutex);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  std::atomic<std::uint32_t>& word = owner_word(slot);
  // Holding the owner word keeps new requests out while the waiters are
  // checked; a request that finds it sleeps and is woken by the release.
  std::uint32_t seen = 0;
  if (!word.compare_exchange_strong(seen, closing)) return ERROR_SEM_BUSY;
  switch (close_semaphore(slot, mutex)) {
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
