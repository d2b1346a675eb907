// The two process-wide wait hooks and pthread_setfuncs, which replaces them.
#include "core/wait_hooks.h"

#include <platform/os2.h>

namespace tarnwell {

// Plain words, replaced without synchronisation: a thread already inside a
// hook finishes its wait there.  Constant-initialised, so they are valid
// before any code of the library has run.
std::atomic<tw_semaphore_wait_fn> mutex_request_hook{&os2::DosRequestMutexSem};
std::atomic<tw_semaphore_wait_fn> event_wait_hook{&os2::DosWaitEventSem};

namespace {

void install_wait_hooks(tw_semaphore_wait_fn request, tw_semaphore_wait_fn wait) {
  // A null function restores the platform's own call, so two nulls undo
  // any earlier installation.
  mutex_request_hook.store(request != nullptr ? request : &os2::DosRequestMutexSem,
                           std::memory_order_relaxed);
  event_wait_hook.store(wait != nullptr ? wait : &os2::DosWaitEventSem, std::memory_order_relaxed);
}

}  // namespace
}  // namespace tarnwell

// Deliberately without the initial-thread check: installing hooks touches
// no thread state, and it may run before any thread is known.
extern "C" void tarnwell_pthread_setfuncs(tw_semaphore_wait_fn request, tw_semaphore_wait_fn wait) {
  tarnwell::install_wait_hooks(request, wait);
}
