/*
 * Lets tests act on their own process through the host's calls, beside the platform under test.
 * Child processes are made with fork and collected by exit_code_of, which the signal sender also
 * uses to learn whether its child's kill succeeded.
 */
#include "host_signal_tools.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace host_tools {

bool send_from_another_process(int host_sig) {
  const pid_t target = getpid();
  const pid_t sender = fork();
  if (sender < 0) return false;
  // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
  // copied from the parent.
  if (sender == 0) _exit(kill(target, host_sig) == 0 ? 0 : 1);
  return exit_code_of(sender) == 0;
}

bool pending(int host_sig) {
  sigset_t set;
  sigemptyset(&set);
  return sigpending(&set) == 0 && sigismember(&set, host_sig) == 1;
}

long thread_id() { return syscall(SYS_gettid); }
long initial_thread_id() { return getpid(); }

int exit_code_of(int pid) {
  constexpr auto patience = std::chrono::seconds(10);
  const auto give_up = std::chrono::steady_clock::now() + patience;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;  // an interrupted wait is retried
    if (std::chrono::steady_clock::now() > give_up) {
      // After the kill, a blocking wait collects the child so that it does not stay behind as a
      // zombie.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace host_tools
