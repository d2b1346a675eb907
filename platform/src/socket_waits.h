// Handle and socket calls that SO_CANCEL can cut short, free of races.
//
// A call never blocks in the transfer itself: it transfers without waiting
// and, when it would have to wait, waits for readiness in ppoll, with the
// cancel signal unblocked only inside ppoll.  Each call announces itself in
// its thread's socket_call word:
//
//   bits  0..31  the handle
//   bits 32..34  the phase (below)
//   bits 35..63  the thread's call count, so that a cancel aimed at one
//                call can never land on the next one
//
// and every decision between the thread and a canceller is one
// compare-and-swap on that word:
//
//   idle -> busy                the call starts, and tries its transfer
//   busy -> waiting             the transfer would wait; the thread polls
//   waiting -> busy             readiness (or any wake-up): try again
//   busy | waiting -> idle      the call ends with its result
//   waiting -> cancelled        SO_CANCEL: the call ends with EINTR, and
//                               no data has moved (answer 0)
//   busy -> busy_asked          SO_CANCEL while a transfer runs: the
//                               transfer keeps its result, but the call
//                               does not start waiting (answer non-zero)
//   idle -> announced           the thread library announces the call
//                               before it shows the thread as waiting
//                               (socket_call_announce.h)
//   announced -> busy           the call starts, taking the announcement up
//   announced -> cancelled_announced
//                               SO_CANCEL before the call has started: it
//                               ends with EINTR as it starts (answer 0)
//   announced | cancelled_announced -> idle
//                               the library withdraws an announcement that
//                               no waiting call took up
//
// A cancel therefore finds an announced call from the moment a signal
// sender can see the thread as waiting in it; once the call has ended the
// word is idle, and a cancel leaves nothing behind there for a later call.
//
// A cancel signal that arrives before ppoll stays pending, because it is
// blocked, and ends ppoll at once: a cancel just before the wait is not
// lost.  The transfer runs only after the thread has taken the call back
// from waiting, so a cancelled call has transferred nothing, and a call
// that transferred keeps its result.
#pragma once

#include <cstdint>

namespace platform {

// What a call does when it is ready to try: a transfer that must not wait
// (it answers -1 with the host's EAGAIN when it would), and the poll events
// that say it can go on.
struct socket_transfer {
  long (*attempt)(const void* arguments);
  const void* arguments;
  short ready_events;
  // False for a transfer on a handle that the platform itself made
  // non-blocking for the call.
  bool honour_non_blocking = true;
};

// Runs the transfer on handle until it has a result, waiting between tries.
// The result of the last try, or -1 with errno (host numbers) EINTR when
// SO_CANCEL cancelled the call, EAGAIN when the application made the handle
// non-blocking and the transfer would wait.
long run_cancellable(int handle, const socket_transfer& transfer);

// The body of SO_CANCEL: 0 when a call that was waiting on handle was
// cancelled; non-zero when no call was waiting on it.
std::int32_t cancel_socket_calls(std::uint32_t handle);

}  // namespace platform
