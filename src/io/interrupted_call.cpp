// The interrupted end of a handle or socket call.  It does not look at the
// must-complete nesting: the call was cut short for a signal, and the
// signal is taken here.
#include <atomic>

#include <platform/crt.h>

#include "io/interruptible_call.h"
#include "signal/signal_state.h"

namespace tarnwell {

long interrupted_call(thread_record* record) {
  // A full barrier between this reset and the scan of the pending set, as at
  // every safe point: a bit that a sender sets later leaves the counter
  // raised for the next one.
  record->delivery_pending.exchange(0, std::memory_order_seq_cst);
  deliver_pending_signals(&record->signal_state);
  crt::set_errno(crt::err::intr);
  return -1;
}

}  // namespace tarnwell
