// Where the C runtime's process-wide signals enter the per-thread signal
// state: the signal becomes pending for the thread the C runtime interrupted.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "signal/signal_calls.h"
#include "signal/signal_state.h"

namespace tarnwell {

namespace {

// Cuts short the library wait the thread itself was in when the C runtime
// interrupted it, so that the call ends and reaches its safe point.
void wake_own_wait(thread_record* record) {
  switch (record->state.load(std::memory_order_acquire)) {
    case THREAD_INPUT_WAIT:
    case THREAD_OUTPUT_WAIT:
      cancel_socket_wait(record);
      break;
    case THREAD_SELECT_WAIT:
    case THREAD_SLEEP_WAIT:
    case THREAD_SIGNAL_WAIT:
      os2::DosPostEventSem(
          static_cast<os2::HEV>(record->wait_object.load(std::memory_order_relaxed)));
      break;
    default:
      break;
  }
}

}  // namespace

// The thread's own blocked set is not consulted: the C runtime already
// holds back what the thread blocked through its signal mask.
void crt_signal_catcher(int sig) {
  const auto number = static_cast<std::uint32_t>(sig);
  if (number >= 1 && number <= SIGNAL_LIMIT) {
    thread_record* record = self();
    record->signal_state.pending.fetch_or(signal_bit(number), std::memory_order_acq_rel);
    wake_own_wait(record);
    if (record->must_complete_nesting.load(std::memory_order_relaxed) != 0) {
      record->delivery_pending.fetch_add(1, std::memory_order_acq_rel);
    } else {
      deliver_signal(&record->signal_state, number);
    }
  }
  // Lets the C runtime deliver this signal again.
  crt::signal(sig, crt::sig_ack);
}

}  // namespace tarnwell
