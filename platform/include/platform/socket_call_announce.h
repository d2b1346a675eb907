// For the thread library: a handle or socket call that the caller is about
// to make, announced before the library shows the caller as waiting in it.
//
// A signal sender that sees the waiting state calls SO_CANCEL on the handle.
// Without the announcement, a cancel that lands between that state and the
// moment the C runtime's call registers itself finds no call, and the call
// then waits with the signal left pending.  An announced call is one that
// SO_CANCEL finds from the start: a cancel before the C runtime's call takes
// it up makes that call end with EINTR at once, having transferred nothing.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace platform {

// What withdraw_socket_call needs to put the thread's call word back.
struct announced_socket_call {
  std::uint64_t previous;
  std::uint64_t announced;
};

// Announces that the caller's next C runtime handle or socket call is on
// handle.  Safe in a signal handler (a handler's own call nests inside the
// one it interrupted).
announced_socket_call announce_socket_call(int handle);

// Ends the announcement once the C runtime's call has returned.  True when
// SO_CANCEL answered 0 for the announced call but that call never came to
// wait (it did not take the announcement up): the canceller then counted on
// an EINTR that did not happen, so the caller must see to the signal's
// delivery itself.  Leaves errno alone.
bool withdraw_socket_call(const announced_socket_call& call);

}  // namespace platform

#pragma GCC visibility pop
