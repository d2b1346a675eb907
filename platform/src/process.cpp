// The C runtime's own _kill and fork.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <platform/crt.h>

#include "crt_alarm.h"
#include "crt_signals.h"
#include "host_errors.h"
#include "modules_internal.h"
#include "signal_numbers.h"
#include "thread_table.h"

namespace crt {

namespace {

constexpr int existence_probe = 0;  // signal 0 only checks that the process exists

}  // namespace

int kill(int pid, int sig) {
  int host_sig = existence_probe;
  if (sig != existence_probe) {
    host_sig = platform::host_signal_of(sig);
    if (host_sig == 0) {
      set_errno(err::inval);
      return -1;
    }
  }
  if (::kill(pid, host_sig) == 0) return 0;
  set_errno(platform::crt_error_of_host(errno));
  return -1;
}

// The child's only thread keeps its thread id and its platform record: the
// thread library's records, copied into the child, name it by that id.
// Process signals in the child go to that thread, the host's initial thread
// of the new process.
int fork() {
  // The module table must not be copied while another thread changes it.
  platform::lock_module_table_for_fork();
  const pid_t child = ::fork();
  const int fork_error = errno;
  platform::unlock_module_table_after_fork();
  if (child < 0) {
    set_errno(platform::crt_error_of_host(fork_error));
    return -1;
  }
  // The platform's own fork handler has already left the child with its
  // one thread.
  if (child == 0) {
    platform::forget_thread_alarm_after_fork(platform::current_thread());
    platform::start_child_signals();
  }
  return child;
}

}  // namespace crt
