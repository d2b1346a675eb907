#include <platform/registry_section.h>

#include "host/busy_section.h"
#include "host/internal_lock.h"
#include "host/thread_table.h"
#include "os2/registry_lock.h"

namespace platform {
namespace {

internal_lock registry_lock;

}  // namespace

void hold_registry_for_fork() { registry_lock.lock(); }
void release_registry_after_fork() { registry_lock.unlock(); }

// Busy from before the lock is taken until after it is given back, which
// is when a stop or kill held off meanwhile is carried out.
void enter_registry_section() {
  hold_stop_and_kill(current_thread());
  registry_lock.lock();
}

void leave_registry_section() {
  registry_lock.unlock();
  release_stop_and_kill(current_thread());
}

}  // namespace platform
