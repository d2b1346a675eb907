// The host side of the C runtime's process calls: sending a signal, and the
// signal state of a child of fork.
#include <cerrno>
#include <signal.h>

#include "crt_signal_state.h"
#include "process_errors.h"

namespace platform {

process_error send_host_signal(int pid, int host_sig) {
  if (kill(pid, host_sig) == 0) return process_error::none;
  return process_error_of_host(errno);
}

// Deferred signals were pending in all but name, and the host's fork starts
// the child with nothing pending.
void start_child_signals() {
  crt_thread_signals& self = this_thread_crt_signals;
  const std::uint32_t before = self.held_back();
  self.deferred.store(0);
  follow_held_back_change(before, self.held_back());
}

}  // namespace platform
