// Handle and socket calls that SO_CANCEL can cut short, free of races.
//
// A call makes the host's own blocking system call, inside the
// cancellation window (cancel_window.h), with the cancel signal unblocked
// only there.  The host call therefore answers exactly as the host's does:
// a bad handle or a zero length at once, a blocking send once everything is
// queued, a non-blocking handle with EAGAIN.  Each call announces itself in
// its thread's socket_call word:
//
//   bits  0..1   the stage: idle, announced, in_call, ended
//   bit   2      cancelled: SO_CANCEL answered 0 for this call
//   bits  3..31  the thread's call count, so that a cancel aimed at one
//                call can never land on the next one
//   bits 32..63  the handle
//
// Every decision between the thread and a canceller is one
// compare-and-swap on that word:
//
//   idle | ended -> announced    the thread library announces the call
//                                before it shows the thread as waiting
//                                (socket_call_announce.h)
//   announced -> in_call         the call starts, taking the announcement up
//   idle | ended -> in_call      a call that nobody announced starts
//   announced -> announced+cancelled
//                                SO_CANCEL before the call has started: the
//                                call may still complete at once, but it
//                                does not wait (answer 0)
//   in_call -> in_call+cancelled SO_CANCEL while the call is under way: the
//                                cancel signal is sent, and the host call
//                                ends with EINTR unless it has completed
//                                (answer 0)
//   in_call[+cancelled] -> ended[+cancelled]
//                                the host call has answered; cancelled
//                                stays set only when the call kept a result
//                                of its own, so that the library knows the
//                                signal is still to be delivered
//   announced | ended -> what was there before the announcement
//                                the library withdraws its announcement
//
// A cancel therefore finds the call from the moment a signal sender can
// see the thread as waiting in it, and once the call has ended a cancel
// leaves nothing behind for a later call.
#pragma once

#include <ucontext.h>

#include <cstdint>

namespace platform {

// A host system call that may wait, and its arguments.
struct blocking_syscall {
  long number;
  long arguments[6];
  // Which argument holds the socket flags, for a call that MSG_DONTWAIT
  // makes answer at once instead of waiting; -1 for a call without them.
  int flags_argument = -1;
};

// Runs the system call as a cancellable call on handle, and answers as the
// kernel does: the result, or minus the host's error number (-EINTR when
// SO_CANCEL cancelled the call).  Leaves errno alone.
long run_cancellable(int handle, const blocking_syscall& call);

// The body of SO_CANCEL: 0 when a call on handle was cancelled; non-zero
// when no call was under way on it.  Aimed (socket_call_announce.h), it
// cancels that one call only.
std::int32_t cancel_socket_calls(std::uint32_t handle);

// For the platform's own signal handlers, last thing before they return: a
// handler that interrupted a call in its cancellation window, during which
// the call was cancelled, makes the call end as cancelled.  The cancel
// signal sent meanwhile found the handler running, not the window.
void leave_cancelled_window(ucontext_t* context);

}  // namespace platform
