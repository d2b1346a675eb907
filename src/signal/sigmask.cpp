// pthread_sigmask (_sigprocmask, __sigprocmask): changes the caller's blocked
// set and has the C runtime hold back the same signals for the thread.
#include <platform/crt.h>

#include "core/errno_result.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

constexpr int MASK_BLOCK = 1;
constexpr int MASK_UNBLOCK = 2;
constexpr int MASK_SET = 3;

// Stores the new blocked set and answers the old one, or false for a `how`
// that names no operation.  SIGKILL can never be blocked.  The updates are
// single atomic operations because the C-runtime catcher may run a delivery
// on this thread, which blocks a signal, in the middle of the call.
bool update_blocked(std::atomic<std::uint32_t>& blocked, int how, std::uint32_t set,
                    std::uint32_t* old) {
  const std::uint32_t blockable = set & ~SIGKILL_BIT;
  switch (how) {
    case MASK_BLOCK:
      *old = blocked.fetch_or(blockable, std::memory_order_acq_rel);
      return true;
    case MASK_UNBLOCK:
      *old = blocked.fetch_and(~set, std::memory_order_acq_rel);
      return true;
    case MASK_SET:
      *old = blocked.exchange(blockable, std::memory_order_acq_rel);
      return true;
    default:
      return false;
  }
}

int change_signal_mask(thread_record* record, int how, const tw_sigset_t* set, tw_sigset_t* oset) {
  std::atomic<std::uint32_t>& blocked = record->signal_state.blocked;
  std::uint32_t old = blocked.load(std::memory_order_acquire);
  if (set != nullptr && !update_blocked(blocked, how, *set, &old)) {
    return fail_with(crt::err::inval);
  }
  if (oset != nullptr) *oset = old;
  // The C runtime's result does not matter: the library's own set above is
  // what delivery obeys.
  crt::sigprocmask(how, set, nullptr);
  // Whatever this call unblocked and was pending runs before it returns.
  if (record->must_complete_nesting.load(std::memory_order_relaxed) == 0) {
    record->delivery_pending.store(0, std::memory_order_relaxed);
    deliver_pending_signals(&record->signal_state);
  }
  return 0;
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell_pthread_sigmask(int how, const tw_sigset_t* set, tw_sigset_t* oset) {
  return tarnwell::change_signal_mask(tarnwell::self(), how, set, oset);
}
TARNWELL_ALIAS(tarnwell_pthread_sigmask, _sigprocmask);
TARNWELL_ALIAS(tarnwell_pthread_sigmask, __sigprocmask);
