// The C runtime's own _kill and fork.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <platform/crt.h>

#include "host/host_errors.h"
#include "host/signal_numbers.h"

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
// of the new process.  What the child needs beyond the host's fork (locks
// free, the other threads forgotten, no alarm, nothing pending) the
// platform's fork handlers do, for the host's fork as well.
int fork() {
  const pid_t child = ::fork();
  if (child < 0) {
    set_errno(platform::crt_error_of_host(errno));
    return -1;
  }
  return child;
}

}  // namespace crt
