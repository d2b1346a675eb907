// Where the C runtime's process-wide signals enter the per-thread signal
// state: the signal becomes pending for the thread the C runtime interrupted.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>

#include "core/thread_record.h"
#include "core/wait_wake.h"
#include "signal/signal_calls.h"
#include "signal/signal_state.h"

namespace tarnwell {

// The thread's own blocked set is not consulted: the C runtime already
// holds back what the thread blocked through its signal mask.
void crt_signal_catcher(int sig) {
  const auto number = static_cast<std::uint32_t>(sig);
  if (number >= 1 && number <= SIGNAL_LIMIT) {
    thread_record* record = self();
    record->signal_state.pending.fetch_or(signal_bit(number), std::memory_order_acq_rel);
    // Cuts short the library wait the thread itself was in, so that the
    // call ends and reaches its safe point.
    wake_from_wait(record, record->state.load(std::memory_order_acquire),
                   wake_purpose::signal_on_own_thread, 0);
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
