// For the thread library: a handle or socket call that the caller is about
// to make, announced before the library shows the caller as waiting in it,
// and the one call that a signal sender means when it calls SO_CANCEL.
//
// A signal sender that sees the waiting state calls SO_CANCEL on the handle.
// Without the announcement, a cancel that lands between that state and the
// moment the C runtime's call registers itself finds no call, and the call
// then waits with the signal left pending.  An announced call is one that
// SO_CANCEL finds from the start: a cancel before the C runtime's call takes
// it up asks that call not to wait.  It still completes if it can do so at
// once; otherwise it ends with EINTR, having transferred nothing.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace platform {

// What withdraw_socket_call needs to put the thread's call word back;
// announced also names the call for aim_socket_cancel.
struct announced_socket_call {
  std::uint64_t previous;
  std::uint64_t announced;
};

// Announces that the caller's next C runtime handle or socket call is on
// handle.  Safe in a signal handler (a handler's own call nests inside the
// one it interrupted).
announced_socket_call announce_socket_call(int handle);

// Ends the announcement once the C runtime's call has returned.  True when
// SO_CANCEL answered 0 for the announced call but the call did not end
// with EINTR for it (it completed at once, or never reached the C runtime):
// the canceller then counted on an EINTR that did not happen, so the caller
// must see to the signal's delivery itself.  Leaves errno alone.
bool withdraw_socket_call(const announced_socket_call& call);

// The call that the calling thread's next SO_CANCEL calls are aimed at:
// thread tid's call named by an announcement.  Aimed, SO_CANCEL cancels that
// call only, and only while it is under way on the handle it is given;
// otherwise it answers that it cancelled nothing.  tid 0 takes the aim away:
// SO_CANCEL then cancels every call waiting on the handle.  Answers the aim
// that was in force, to be put back.  Safe in a signal handler.
struct socket_cancel_aim {
  std::uint32_t tid;
  std::uint64_t call;
};
socket_cancel_aim aim_socket_cancel(socket_cancel_aim aim);

}  // namespace platform

#pragma GCC visibility pop
