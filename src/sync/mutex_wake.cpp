// Waking a mutex waiter from outside, for the end of the process by a
// signal.
#include <cstdint>

#include <platform/os2.h>

#include "sync/mutex.h"

namespace tarnwell {

void wake_mutex_waiter(std::uintptr_t wait_object) {
  const auto* handle = reinterpret_cast<const tw_pthread_mutex_t*>(wait_object);
  if (handle == nullptr || *handle == nullptr) return;
  os2::DosReleaseMutexSem((*handle)->semaphore);
}

}  // namespace tarnwell
