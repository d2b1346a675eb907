// Ends the handle or socket call of one thread, through the socket-cancel
// entry, aimed at that thread's own call: other threads blocked on the same
// handle go on waiting.
#include <atomic>

#include <platform/socket_call_announce.h>

#include "signal/signal_calls.h"

namespace tarnwell {

bool cancel_socket_wait(thread_record* target) {
  const platform::socket_cancel_aim aim{target->tid,
                                        target->socket_call.load(std::memory_order_acquire)};
  const platform::socket_cancel_aim before = platform::aim_socket_cancel(aim);
  const auto handle =
      static_cast<std::uint32_t>(target->wait_object.load(std::memory_order_acquire));
  const std::int32_t answer = socket_cancel_hook.load(std::memory_order_acquire)(handle);
  platform::aim_socket_cancel(before);
  return answer == 0;
}

}  // namespace tarnwell
