#include "sync/cond_wakeup.h"

#include <atomic>

#include <platform/os2.h>

namespace tarnwell {

// Post-one: each post made for the thread releases one wait of its, and a
// post made before the thread reaches its wait is kept for it.
os2::HEV cond_wakeup_of(thread_record* caller) {
  if (caller->cond_wakeup == 0) [[unlikely]] {
    os2::HEV event = 0;
    if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) return 0;
    // Stored whole: the debugger and the tests read it from other threads
    // to see whether the thread sleeps on it.
    std::atomic_ref<os2::HEV>(caller->cond_wakeup).store(event, std::memory_order_relaxed);
  }
  return caller->cond_wakeup;
}

void cond_wakeup_discard(thread_record* caller) {
  if (caller->cond_wakeup == 0) return;
  os2::DosCloseEventSem(caller->cond_wakeup);
  std::atomic_ref<os2::HEV>(caller->cond_wakeup).store(0, std::memory_order_relaxed);
}

}  // namespace tarnwell
