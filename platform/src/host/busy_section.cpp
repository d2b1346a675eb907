/*
 * Counts nested busy sections in the thread's own record and answers a held-back stop or kill once
 * the outermost ends.
 */
#include "host/busy_section.h"

#include "host/thread_control.h"

namespace platform {

void hold_stop_and_kill(platform_thread* self) {
  self->busy.fetch_add(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release_stop_and_kill(platform_thread* self) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // fetch_sub gives the old count, so 1 means the outermost section.
  if (self->busy.fetch_sub(1, std::memory_order_relaxed) == 1 && control_pending(self)) {
    control_point(self);
  }
}

}  // namespace platform
