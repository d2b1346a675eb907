// The signal state of a child of fork.
#include "crt/signal_state.h"

namespace platform {

// Deferred signals were pending in all but name, and the host's fork starts
// the child with nothing pending.
void start_child_signals() {
  crt_thread_signals& self = this_thread_crt_signals;
  const std::uint32_t before = self.held_back();
  self.deferred.store(0);
  follow_held_back_change(before, self.held_back());
}

}  // namespace platform
