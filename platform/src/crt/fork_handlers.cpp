// The platform's handlers around every fork of the process (the C
// runtime's and the host's own).  The child has only the forking thread:
// every lock that another thread might hold is taken before the fork and
// given back on both sides after it, so that the child finds each free and
// the data under it whole.  The order is the one in which the platform's
// own code nests them, outermost first.  What cannot be taken (the queue
// lock of every post-one event semaphore) is made again in the child.
#include <platform/fork_handlers.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "crt/alarm.h"
#include "crt/signals.h"
#include "host/busy_section.h"
#include "host/thread_control.h"
#include "host/thread_table.h"
#include "os2/modules_internal.h"
#include "os2/registry_lock.h"
#include "os2/semaphore_table.h"

namespace platform {
namespace {

// The library's sets: a few units of it, each registering once.
constexpr std::uint32_t handler_capacity = 8;

struct handler_entry {
  std::atomic<bool> ready{false};
  fork_handlers handlers{};
};
handler_entry entries[handler_capacity];
std::atomic<std::uint32_t> claimed{0};

std::uint32_t registered() {
  const std::uint32_t count = claimed.load(std::memory_order_acquire);
  return count < handler_capacity ? count : handler_capacity;
}

template <typename Member>
void run_in_order(Member member) {
  const std::uint32_t count = registered();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!entries[i].ready.load(std::memory_order_acquire)) continue;
    void (*const handler)() = entries[i].handlers.*member;
    if (handler != nullptr) handler();
  }
}

void run_prepares() {
  for (std::uint32_t i = registered(); i-- > 0;) {
    if (!entries[i].ready.load(std::memory_order_acquire)) continue;
    void (*const prepare)() = entries[i].handlers.prepare;
    if (prepare != nullptr) prepare();
  }
}

// The platform's own locks, taken busy: the forking thread is neither
// stopped nor killed while it holds them.  The registry section's holders
// make semaphores and meet threads, so it comes before the semaphore
// allocator and the thread table.
void take_platform_locks() {
  hold_stop_and_kill(current_thread());
  hold_registry_for_fork();
  hold_semaphore_allocator_for_fork();
  hold_thread_table_for_fork();
}

void release_platform_locks() {
  release_thread_table_after_fork();
  release_semaphore_allocator_after_fork();
  release_registry_after_fork();
}

// The module table's lock comes first and outside the busy section, as for
// any other caller of the module calls: its holders take none of the
// platform's own locks, but may take their time (they ask the host's
// loader and file system).
void before_fork() {
  run_prepares();
  lock_module_table_for_fork();
  take_platform_locks();
}

void after_fork_in_parent() {
  release_platform_locks();
  // A stop or kill that came meanwhile is carried out here.
  release_stop_and_kill(current_thread());
  unlock_module_table_after_fork();
  run_in_order(&fork_handlers::in_parent);
}

// The host starts the child with no timer and nothing pending.
void after_fork_in_child() {
  release_platform_locks();
  forget_other_threads_after_fork();
  // Nor can a critical section outlive the thread that held it.
  critical_section_owner.store(0);
  remake_event_queues_after_fork();
  platform_thread* self = current_thread();
  forget_thread_alarm_after_fork(self);
  start_child_signals();
  // Plainly: what other threads asked of this one went with them.
  self->busy.fetch_sub(1);
  unlock_module_table_after_fork();
  run_in_order(&fork_handlers::in_child);
}

__attribute__((constructor)) void install_fork_handlers() {
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

}  // namespace

bool add_fork_handlers(const fork_handlers& handlers) {
  const std::uint32_t index = claimed.fetch_add(1, std::memory_order_acq_rel);
  if (index >= handler_capacity) return false;
  entries[index].handlers = handlers;
  entries[index].ready.store(true, std::memory_order_release);
  return true;
}

}  // namespace platform
