// Taking signal actions on the thread that owns the signal state.
#include <atomic>
#include <cstdint>

#include "signal/signal_state.h"

namespace tarnwell {

namespace {

bool handler_ignores(tw_signal_handler handler) {
  return handler == HANDLER_IGNORE || handler == HANDLER_ERROR || handler == HANDLER_ACKNOWLEDGE;
}

// Runs an application handler with the blocked set its flags ask for.
void run_handler(signal_state* state, std::uint32_t sig, signal_action& action,
                 tw_signal_handler handler) {
  const std::uint32_t bit = signal_bit(sig);
  if (action.flags & SA_RESET_TO_DEFAULT) {
    store_handler(action, HANDLER_DEFAULT);
    handler(static_cast<int>(sig));
  } else if (action.flags & SA_BLOCK_UNTIL_ACK) {
    // Stays blocked after the handler: the thread acknowledges it itself.
    state->blocked.fetch_or(bit, std::memory_order_relaxed);
    handler(static_cast<int>(sig));
  } else {
    // The old set comes back whatever the handler did to it.
    const std::uint32_t old = state->blocked.load(std::memory_order_relaxed);
    state->blocked.store((old | bit | action.mask) & ~SIGKILL_BIT, std::memory_order_relaxed);
    handler(static_cast<int>(sig));
    state->blocked.store(old, std::memory_order_relaxed);
  }
}

// The lowest-numbered signal that is pending and not blocked, or 0.
std::uint32_t lowest_deliverable(signal_state* state) {
  const std::uint32_t deliverable = state->pending.load(std::memory_order_seq_cst) &
                                    ~state->blocked.load(std::memory_order_relaxed);
  if (deliverable == 0) return 0;
  return static_cast<std::uint32_t>(__builtin_ctz(deliverable)) + 1;
}

}  // namespace

int deliver_signal(signal_state* state, std::uint32_t sig) {
  // 0 is no signal and has no action to take.
  if (sig == 0 || sig > SIGNAL_LIMIT) return -1;

  // Cleared before the action, so a handler that raises it again gets it
  // again.
  state->pending.fetch_and(~signal_bit(sig), std::memory_order_acq_rel);

  signal_action& action = state->actions[sig];
  const tw_signal_handler handler = load_handler(action);
  if (handler == HANDLER_DEFAULT) {
    if (signal_table[sig].default_action != DEFAULT_IGNORES)
      terminate_by_signal(static_cast<int>(sig));
  } else if (!handler_ignores(handler)) {
    run_handler(state, sig, action, handler);
  }

  if (signal_table[sig].after_action == AFTER_TERMINATES)
    terminate_by_signal(static_cast<int>(sig));
  return 0;
}

// Each delivery may block, unblock or raise signals, so the sets are read
// afresh after every one and the lowest number always goes first.
void deliver_pending_signals(signal_state* state) {
  for (std::uint32_t sig = lowest_deliverable(state); sig != 0 && sig <= SIGNAL_LIMIT;
       sig = lowest_deliverable(state)) {
    deliver_signal(state, sig);
  }
}

}  // namespace tarnwell
