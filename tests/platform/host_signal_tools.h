// Host-side helpers for the signal and exception tests: what they need to
// do to the process from outside the platform.
#pragma once

namespace host_tools {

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
