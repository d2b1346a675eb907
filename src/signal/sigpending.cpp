// _sigpending: the signals that wait for the caller because it blocks them.
#include <platform/crt.h>

#include "core/errno_result.h"
#include "export.h"
#include "signal/signal_calls.h"

extern "C" int tarnwell__sigpending(tw_sigset_t* set) {
  thread_record* record = tarnwell::self();
  if (set == nullptr) {
    return tarnwell::fail_with(crt::err::inval);
  }
  const signal_state& state = record->signal_state;
  *set =
      state.blocked.load(std::memory_order_acquire) & state.pending.load(std::memory_order_acquire);
  return 0;
}
TARNWELL_ALIAS(tarnwell__sigpending, __sigpending);
