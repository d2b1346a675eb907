// The two process-wide hooks through which every request of an OS/2 mutex
// semaphore and every wait on an OS/2 event semaphore in the library passes.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/mutex_fast_path.h>
#include <platform/os2.h>
#include <tarnwell.h>

namespace tarnwell {

extern std::atomic<tw_semaphore_wait_fn> mutex_request_hook;
extern std::atomic<tw_semaphore_wait_fn> event_wait_hook;

// True while no application has installed a request hook of its own.
inline bool default_mutex_request_hook() {
  return mutex_request_hook.load(std::memory_order_relaxed) == &os2::DosRequestMutexSem;
}

// While the hook is the platform's own call, a free semaphore is taken here
// with the uncontended half of that call, which answers as the call would;
// an application's hook sees every request.
inline std::uint32_t request_mutex_semaphore(std::uint32_t handle, std::uint32_t timeout_ms) {
  const tw_semaphore_wait_fn hook = mutex_request_hook.load(std::memory_order_relaxed);
  if (hook == &os2::DosRequestMutexSem && platform::request_mutex_at_once(handle)) {
    return os2::NO_ERROR;
  }
  return hook(handle, timeout_ms);
}
inline std::uint32_t wait_event_semaphore(std::uint32_t handle, std::uint32_t timeout_ms) {
  return event_wait_hook.load(std::memory_order_relaxed)(handle, timeout_ms);
}

}  // namespace tarnwell
