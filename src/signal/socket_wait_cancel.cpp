// Ends the handle or socket call of one thread, through the socket-cancel
// entry, aimed at that thread's own call: other threads blocked on the same
// handle go on waiting.
#include <atomic>

#include <platform/socket_call_announce.h>

#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

// A sender that saw the target waiting may come to read its call word much
// later, when the target has ended that call, taken the signal at a safe
// point and begun another call, which the signal has nothing to do with.
// So the pending bits are looked at again once the word is read.  The
// target announces a call (a release store of the word) after whatever it
// delivered before it: a signal taken before the call read here shows as
// no longer pending, and nothing is cut.  A signal taken later is taken by
// that very call on its way in or out, or by a handler during it, and
// cutting the call is then right or harmless.
bool still_pending(const thread_record* target, std::uint32_t for_signals) {
  return for_signals == 0 ||
         (target->signal_state.pending.load(std::memory_order_seq_cst) & for_signals) != 0;
}

}  // namespace

bool cancel_socket_wait(thread_record* target, std::uint32_t for_signals) {
  const platform::socket_cancel_aim aim{target->tid,
                                        target->socket_call.load(std::memory_order_acquire)};
  if (!still_pending(target, for_signals)) return false;
  const platform::socket_cancel_aim before = platform::aim_socket_cancel(aim);
  const auto handle =
      static_cast<std::uint32_t>(target->wait_object.load(std::memory_order_acquire));
  const std::int32_t answer = socket_cancel_hook.load(std::memory_order_acquire)(handle);
  platform::aim_socket_cancel(before);
  return answer == 0;
}

}  // namespace tarnwell
