// Host-side helpers for the signal and exception tests.  The host's
// <signal.h> cannot share a unit with platform/crt.h (their signal names
// clash), so what the tests need of the host lives behind these functions.
#pragma once

#include <functional>
#include <string>

namespace host_tools {

struct child_result {
  bool exited = false;  // ended through exit, not by a signal
  int exit_code = -1;
  std::string standard_error;
};
// Runs body in a forked child (bounded in time) and reports how it ended and
// what it wrote to standard error.
child_result run_in_child(const std::function<void()>& body);

// Host signal numbers.
int usr1();
int term();
int segv();
int fpe();
int first_realtime();

// Sends a host signal to this process from a separate, short-lived process,
// and waits until that process has sent it.  True when it was sent.
bool send_from_another_process(int host_sig);
// True when host_sig is pending for the calling thread or the process.
bool pending(int host_sig);
// The calling thread's host thread id, and the process's initial thread's.
long thread_id();
long initial_thread_id();
// Waits (bounded) for a child of fork and answers its exit code, or -1 when
// it did not exit normally.
int exit_code_of(int pid);

}  // namespace host_tools
