// raise: makes a signal pending for the caller and, unless it is blocked,
// delivers it before returning.
#include <platform/crt.h>

#include "core/errno_result.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

int raise_signal(thread_record* record, int sig) {
  const auto number = static_cast<std::uint32_t>(sig);
  if (!signal_is_valid(number)) {
    return fail_with(crt::err::inval);
  }
  if (load_handler(record->signal_state.actions[number]) == HANDLER_IGNORE) return 0;
  record->signal_state.pending.fetch_or(signal_bit(number), std::memory_order_acq_rel);
  deliver_or_defer(record);
  return 0;
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell_raise(int sig) { return tarnwell::raise_signal(tarnwell::self(), sig); }
TARNWELL_ALIAS(tarnwell_raise, __raise);
