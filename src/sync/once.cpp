// pthread_once: the routine runs exactly once per once object.
//
// The completion word is tested first without a lock (it only ever goes
// from 0 to 1, under the object's mutex), then again under the mutex.  An
// object set up with PTHREAD_ONCE_INIT has no mutex yet: the first caller
// makes one and installs it with a compare-and-swap of the handle word, so
// that all callers serialise on the same mutex.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/thread_record.h"
#include "sync/mutex.h"

namespace tarnwell {

namespace {

constexpr std::uint32_t ONCE_DONE = 1;
constexpr os2::ULONG FALLBACK_POLL_MS = 1;

// Serialises the first calls on objects for which no mutex could be made
// (no memory or no semaphore left); only reached when the system is short.
constinit std::atomic<std::uint32_t> fallback_lock{0};

std::atomic_ref<std::uint32_t> done_word(tw_pthread_once_t* once) {
  return std::atomic_ref<std::uint32_t>(once->done);
}

std::atomic_ref<tw_pthread_mutex_t> mutex_word(tw_pthread_once_t* once) {
  return std::atomic_ref<tw_pthread_mutex_t>(once->mutex);
}

// The object's mutex, made and installed now if it has none; null when none
// could be made.  The loser of a race discards its own mutex, which nobody
// else has seen, and uses the winner's.
tw_pthread_mutex_t installed_mutex(tw_pthread_once_t* once) {
  tw_pthread_mutex_t current = mutex_word(once).load(std::memory_order_acquire);
  if (current != nullptr) return current;
  tw_pthread_mutex_t fresh = nullptr;
  if (mutex_init(&fresh, nullptr) != 0) return nullptr;
  if (mutex_word(once).compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
    return fresh;
  }
  mutex_destroy(&fresh);
  crt::free(fresh);
  return current;
}

void run_if_not_done(tw_pthread_once_t* once, void (*routine)()) {
  if (done_word(once).load(std::memory_order_acquire) == 0) {
    routine();
    done_word(once).store(ONCE_DONE, std::memory_order_release);
  }
}

void run_under_fallback_lock(tw_pthread_once_t* once, void (*routine)()) {
  while (fallback_lock.exchange(1, std::memory_order_acquire) != 0) {
    os2::DosSleep(FALLBACK_POLL_MS);
  }
  run_if_not_done(once, routine);
  fallback_lock.store(0, std::memory_order_release);
}

// The handle word is read once, atomically, and the mutex used through that
// copy: other callers may be installing it in the object at the same time.
int once_slow(tw_pthread_once_t* once, void (*routine)()) {
  tw_pthread_mutex_t mutex = installed_mutex(once);
  if (mutex == nullptr) {
    run_under_fallback_lock(once, routine);
    return 0;
  }
  // Results not examined: the mutex is a good one from here on.
  mutex_lock(&mutex);
  run_if_not_done(once, routine);
  mutex_unlock(&mutex);
  return 0;
}

}  // namespace

int once(tw_pthread_once_t* once, void (*routine)()) {
  if (once == nullptr || routine == nullptr) [[unlikely]] {
    return fail_with(crt::err::inval);
  }
  if (done_word(once).load(std::memory_order_acquire) != 0) return 0;
  return once_slow(once, routine);
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_once(tw_pthread_once_t* once, void (*routine)(void)) {
  tarnwell::initial_thread_check();
  return tarnwell::once(once, routine);
}
