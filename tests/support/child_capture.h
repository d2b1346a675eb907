// Runs a piece of a test in a forked child and hands back how the child
// ended and everything it wrote to standard error, so that reports and exit
// codes of the paths that end the process can be checked word for word.
#pragma once

#include <poll.h>
#include <signal.h>  // kill
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace test_support {

struct child_outcome {
  bool exited = false;  // ended through exit, not by a host signal
  int exit_code = -1;
  bool timed_out = false;  // killed by the parent after the time limit
  std::string standard_error;
};

// What the child answers when the body returns: no process-ending path ran.
constexpr int BODY_RETURNED = 99;
// The host's kill signal by number: test files map the signal names to the
// C runtime's numbering, and both happen to give 9 to this one.
constexpr int HOST_KILL_SIGNAL = 9;

// The host's own handle calls throughout, in parentheses so that the
// spellings of tarnwell.h, when a test unit includes it first, stay off them.
template <class Body>
child_outcome run_in_child(Body body, std::chrono::seconds limit = std::chrono::seconds(20)) {
  child_outcome outcome;
  int pipe_ends[2];
  if ((pipe)(pipe_ends) != 0) return outcome;
  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    (close)(pipe_ends[0]);
    (dup2)(pipe_ends[1], STDERR_FILENO);
    (close)(pipe_ends[1]);
    body();
    _exit(BODY_RETURNED);
  }
  (close)(pipe_ends[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      kill(pid, HOST_KILL_SIGNAL);
      break;
    }
    pollfd watched{pipe_ends[0], POLLIN, 0};
    if ((poll)(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = (read)(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) break;  // every writer has gone: the child ended
    outcome.standard_error.append(buffer, static_cast<std::size_t>(got));
  }
  (close)(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exited = WIFEXITED(status);
  if (outcome.exited) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace test_support
