// pthread_kill: makes a signal pending for a registered thread and wakes it
// according to what it is blocked in.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/guards.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

// The waits that end only when their private event semaphore is posted.
bool waits_on_event(std::uint32_t state) {
  return state == THREAD_SELECT_WAIT || state == THREAD_SLEEP_WAIT || state == THREAD_SIGNAL_WAIT;
}

void post_wait_object(thread_record* target) {
  os2::DosPostEventSem(static_cast<os2::HEV>(target->wait_object.load(std::memory_order_acquire)));
}

void mark_pending(thread_record* target, std::uint32_t bit) {
  target->signal_state.pending.fetch_or(bit, std::memory_order_seq_cst);
}

void raise_delivery_pending(thread_record* target) {
  target->delivery_pending.fetch_add(1, std::memory_order_relaxed);
}

// The state was read before the bit was set, and the target may have moved
// on since: into an event wait, having found no bit before it started to
// wait, so only a post ends it; or out of the wait that the wake-up above
// relied on, having scanned its pending set before the bit arrived.  The
// target stores its state before it reads its bits, and this sender set the
// bit before it reads the state again, so one of the two sees the other.
// A second post of a private event semaphore and an extra safe-point scan
// do no harm.
void follow_state_change(thread_record* target, std::uint32_t acted_on) {
  const std::uint32_t now = target->state.load(std::memory_order_seq_cst);
  if (now == acted_on) return;
  raise_delivery_pending(target);
  if (waits_on_event(now)) post_wait_object(target);
}

// The bit is always set before the wake-up, so that a woken thread finds it.
void mark_and_wake(thread_record* target, std::uint32_t sig) {
  const std::uint32_t state = target->state.load(std::memory_order_seq_cst);
  if (state == THREAD_RUNNING && target->tid == INITIAL_THREAD_ID) {
    // The C runtime delivers a process signal on thread 1, where the catcher
    // makes it pending and takes it.
    crt::kill(crt::getpid(), static_cast<int>(sig));
    return;
  }
  mark_pending(target, signal_bit(sig));
  switch (state) {
    case THREAD_INPUT_WAIT:
    case THREAD_OUTPUT_WAIT:
      if (socket_cancel_hook.load(std::memory_order_relaxed)(static_cast<std::uint32_t>(
              target->wait_object.load(std::memory_order_acquire))) != 0) {
        raise_delivery_pending(target);
      }
      break;
    case THREAD_SELECT_WAIT:
      raise_delivery_pending(target);
      post_wait_object(target);
      break;
    case THREAD_SLEEP_WAIT:
    case THREAD_SIGNAL_WAIT:
      post_wait_object(target);
      break;
    default:
      raise_delivery_pending(target);
      break;
  }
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
