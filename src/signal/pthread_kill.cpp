// pthread_kill: makes a signal pending for a registered thread and wakes it
// according to what it is blocked in.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/guards.h"
#include "core/wait_wake.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

void raise_delivery_pending(thread_record* target) {
  target->delivery_pending.fetch_add(1, std::memory_order_relaxed);
}

// The target may have left the wait it was woken from, having scanned its
// pending set before the bit arrived.  An extra safe-point scan does no
// harm.  A wait it went into since looks at its pending set once its state
// is in place, and finds the bit there.
void follow_state_change(thread_record* target, std::uint32_t acted_on) {
  if (target->state.load(std::memory_order_seq_cst) != acted_on) raise_delivery_pending(target);
}

// The bit is always set before the state is read, and a wait stores its
// state before it reads the bits: either this sender sees the wait and
// wakes it, or the wait sees the bit and does not begin.  A signal that was
// pending already has a sender of its own, which wakes the target; waking
// it again would end a later call that the signal is no longer for.
void mark_and_wake(thread_record* target, std::uint32_t sig) {
  if (target->tid == INITIAL_THREAD_ID &&
      target->state.load(std::memory_order_seq_cst) == THREAD_RUNNING) {
    // The C runtime delivers a process signal on thread 1, where the catcher
    // makes it pending and takes it.
    crt::kill(crt::getpid(), static_cast<int>(sig));
    return;
  }
  const std::uint32_t bit = signal_bit(sig);
  if ((target->signal_state.pending.fetch_or(bit, std::memory_order_seq_cst) & bit) != 0) return;
  const std::uint32_t state = target->state.load(std::memory_order_seq_cst);
  wake_from_wait(target, state, wake_purpose::signal_from_sender, bit);
  follow_state_change(target, state);
}

bool send_has_effect(thread_record* target, std::uint32_t sig) {
  return sig != 0 && signal_table[sig].supported == 1 &&
         load_handler(target->signal_state.actions[sig]) != HANDLER_IGNORE;
}

}  // namespace

int kill_thread(tw_pthread_t thread, int sig) {
  thread_record* caller = self();
  const auto number = static_cast<std::uint32_t>(sig);
  int result = crt::err::inval;
  if (number <= SIGNAL_LIMIT) {
    must_complete_guard guard(caller);
    thread_record* target = find_live_thread(thread);
    if (target == nullptr) {
      result = crt::err::srch;
    } else {
      result = 0;
      if (send_has_effect(target, number)) mark_and_wake(target, number);
    }
  }
  // Also delivers a signal that the caller sent to itself.
  safe_point(caller);
  return result;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_kill(tw_pthread_t thread, int sig) {
  return tarnwell::kill_thread(thread, sig);
}
