// _sleep and _sleep2: sleeps that a signal ends.  Each waits on a private
// event semaphore that a signal sender posts.
#include <platform/crt.h>
#include <platform/os2.h>

#include "export.h"
#include "io/interruptible_wait.h"

namespace tarnwell {
namespace {

constexpr std::uint64_t MS_PER_SECOND = 1000;

// 0 when the time has passed (or the wait failed), EINTR when a signal
// sender ended it.  false when no semaphore could be made to wait on.
bool sleep_interruptibly(std::uint32_t wait_ms, int* result) {
  thread_record* self = tarnwell::self();
  os2::HEV event = 0;
  // Post-one, so that a post which turns out not to be a signal is used up
  // and the sleep can go on.
  if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) return false;
  const bool signalled = wait_interruptibly(self, event, THREAD_SLEEP_WAIT, wait_ms,
                                            [] { return false; }) == os2::NO_ERROR;
  // Closed before any handler runs: a handler may end the thread through
  // pthread_exit and never come back here.  A sender that saw the wait just
  // before it ended posts a closed handle, which only fails.
  os2::DosCloseEventSem(event);
  *result = 0;
  if (signalled) {
    self->delivery_pending.store(0, std::memory_order_relaxed);
    deliver_pending_signals(&self->signal_state);
    crt::set_errno(crt::err::intr);
    *result = crt::err::intr;
  }
  return true;
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell__sleep(unsigned seconds) {
  // Seconds whose milliseconds do not fit in 32 bits are clamped: wrapped,
  // a long sleep would become a short one.
  int result = 0;
  if (tarnwell::sleep_interruptibly(tarnwell::clamped_wait_ms(seconds * tarnwell::MS_PER_SECOND),
                                    &result)) {
    return result;
  }
  // The plain sleep cannot be ended by a signal, but it does sleep.
  return static_cast<int>(crt::sleep(seconds));
}
TARNWELL_ALIAS(tarnwell__sleep, __sleep);

extern "C" int tarnwell__sleep2(unsigned milliseconds) {
  int result = 0;
  if (tarnwell::sleep_interruptibly(milliseconds, &result)) return result;
  return static_cast<int>(os2::DosSleep(milliseconds));
}
TARNWELL_ALIAS(tarnwell__sleep2, __sleep2);
