// _sigaction: reads and changes one entry of the caller's own action table.
#include <cstdint>

#include <platform/crt.h>

#include "core/errno_result.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

// A pending instance is dropped when the new action would throw it away
// anyway: an explicit ignore, or the default of a signal ignored by default.
bool action_discards(tw_signal_handler handler, std::uint32_t sig) {
  return handler == HANDLER_IGNORE ||
         (handler == HANDLER_DEFAULT && signal_table[sig].default_action == DEFAULT_IGNORES);
}

// No function lives in the first page: a value there that is none of the
// handler constants (SIG_ACKNOWLEDGE among them: a request to signal(),
// never a handler) would be called at delivery and crash.  SIG_ERR is a
// value programs store back after a failed signal(); delivery takes it as
// an ignore, so it is kept like one.
constexpr std::uintptr_t LOWEST_HANDLER_ADDRESS = 4096;

bool handler_acceptable(tw_signal_handler handler) {
  if (handler == HANDLER_DEFAULT || handler == HANDLER_IGNORE || handler == HANDLER_ERROR) {
    return true;
  }
  return reinterpret_cast<std::uintptr_t>(handler) >= LOWEST_HANDLER_ADDRESS;
}

}  // namespace

int change_signal_action(thread_record* record, int sig, const signal_action* act,
                         signal_action* oact) {
  const auto number = static_cast<std::uint32_t>(sig);
  if (!signal_action_may_change(number) || (act != nullptr && !handler_acceptable(act->handler))) {
    return fail_with(crt::err::inval);
  }
  signal_action& entry = record->signal_state.actions[number];
  // Copied before the store so that act and oact may be one record.
  const signal_action previous{load_handler(entry), entry.mask, entry.flags};
  if (act != nullptr) {
    entry.mask = act->mask;
    entry.flags = act->flags;
    store_handler(entry, act->handler);
    if (action_discards(act->handler, number)) {
      record->signal_state.pending.fetch_and(~signal_bit(number), std::memory_order_acq_rel);
    }
  }
  if (oact != nullptr) *oact = previous;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell__sigaction(int sig, const signal_action* act, signal_action* oact) {
  return tarnwell::change_signal_action(tarnwell::self(), sig, act, oact);
}
TARNWELL_ALIAS(tarnwell__sigaction, __sigaction);
