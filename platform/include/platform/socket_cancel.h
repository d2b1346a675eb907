// The socket-cancel operation behind SO_CANCEL of SO32DLL.  The thread
// library never calls it directly: it finds SO_CANCEL in SO32DLL at run
// time, and works without it.
#pragma once

#include <cstdint>

#pragma GCC visibility push(default)

namespace platform {

// Cancels the handle or socket call (crt::read, crt::recv, crt::accept, ...)
// that a thread is waiting in on handle: answers 0 when it did (that call
// then answers -1 with errno EINTR, having transferred nothing), non-zero
// when no call was under way on the handle.  A call that completes at that
// moment keeps its result (a send that had queued part of its data answers
// the count so far).  Cancels every call on the handle, and no call on any
// other handle, unless the caller aimed it at one call
// (socket_call_announce.h).  Safe in a signal handler, also on the thread
// whose call it cancels.
std::int32_t so_cancel(std::uint32_t handle);

}  // namespace platform

#pragma GCC visibility pop
