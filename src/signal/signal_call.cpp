// signal: installs a handler the C-runtime way (blocked until acknowledged),
// or acknowledges a caught signal so that it can be delivered again.
#include <cstdint>

#include <platform/crt.h>

#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

tw_signal_handler acknowledge_signal(thread_record* record, int sig) {
  const auto number = static_cast<std::uint32_t>(sig);
  if (!signal_action_may_change(number)) {
    crt::set_errno(crt::err::inval);
    return HANDLER_ERROR;
  }
  record->signal_state.blocked.fetch_and(~signal_bit(number), std::memory_order_acq_rel);
  // An instance that arrived while the signal was blocked runs now, before
  // the call returns.
  deliver_or_defer(record);
  return load_handler(record->signal_state.actions[number]);
}

tw_signal_handler install_handler(thread_record* record, int sig, tw_signal_handler handler) {
  // The catcher goes back in first, before any check: a C-runtime handler
  // that something else replaced must not keep the signal from the library.
  crt::signal(sig, crt_signal_catcher);
  const signal_action action{handler, 0, SA_BLOCK_UNTIL_ACK};
  signal_action previous{};
  if (change_signal_action(record, sig, &action, &previous) != 0) return HANDLER_ERROR;
  return previous.handler;
}

}  // namespace
}  // namespace tarnwell

extern "C" tw_signal_handler tarnwell_signal(int sig, tw_signal_handler handler) {
  thread_record* record = tarnwell::self();
  if (handler == tarnwell::HANDLER_ACKNOWLEDGE) return tarnwell::acknowledge_signal(record, sig);
  return tarnwell::install_handler(record, sig, handler);
}
TARNWELL_ALIAS(tarnwell_signal, __signal);
