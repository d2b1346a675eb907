/*
 * Answers queries on semaphores, threads and the heap from the platform's live state, without
 * changing what it counts. An unknown handle or thread id gives 0 or false, like an idle one.
 */
#include <platform/inspect.h>

#include "crt/memory.h"
#include "host/busy_section.h"
#include "host/thread_table.h"
#include "os2/semaphore_table.h"

namespace platform::inspect {

unsigned semaphore_waiters(std::uint32_t handle) {
  constexpr int high_half = 32;
  if (semaphore_slot* event = find_semaphore(handle, semaphore_kind::event)) {
    // The waiter count is the upper half: a state of 0x300000001 gives 3.
    return static_cast<unsigned>(event->state.load() >> high_half);
  }
  if (semaphore_slot* mutex = find_semaphore(handle, semaphore_kind::mutex)) {
    return mutex_waiter_count(mutex);
  }
  return 0;
}

unsigned open_semaphores() { return open_semaphore_count(); }

bool thread_stopped(std::uint32_t tid) {
  const platform_thread* thread = find_thread(tid);
  if (thread == nullptr) return false;
  const run_state state = thread->state.load();
  return state == run_state::parked || state == run_state::blocked;
}

long live_heap_blocks() { return crt_heap_blocks_in_use(); }

unsigned live_threads() {
  unsigned alive = 0;
  // Held for the whole walk, since live_next links change as threads come and go.
  live_list_guard walking;
  for (const platform_thread* thread = live_threads_head(); thread != nullptr;
       thread = thread->live_next) {
    if (thread->ended.load() == 0) ++alive;
  }
  return alive;
}

}  // namespace platform::inspect
