// The two process-wide hooks through which every request of an OS/2 mutex
// semaphore and every wait on an OS/2 event semaphore in the library passes.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

namespace tarnwell {

extern std::atomic<tw_semaphore_wait_fn> mutex_request_hook;
extern std::atomic<tw_semaphore_wait_fn> event_wait_hook;

inline std::uint32_t request_mutex_semaphore(std::uint32_t handle, std::uint32_t timeout_ms) {
  return mutex_request_hook.load(std::memory_order_relaxed)(handle, timeout_ms);
}
inline std::uint32_t wait_event_semaphore(std::uint32_t handle, std::uint32_t timeout_ms) {
  return event_wait_hook.load(std::memory_order_relaxed)(handle, timeout_ms);
}

}  // namespace tarnwell
