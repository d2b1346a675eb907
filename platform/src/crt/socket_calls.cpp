// The C runtime's own read, write, receive, send, receive-from, send-to,
// accept and connect, each of which SO_CANCEL can cut short while it waits
// (socket_waits.h).  Each is the host's own blocking system call made in the
// cancellation window, so it answers what the host's call answers: at once
// for a bad handle, a wrong direction or a zero length, with EAGAIN for a
// non-blocking handle, and for a blocking send only once everything is
// queued or a signal has ended it.
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <type_traits>

#include <platform/crt.h>

#include "crt/handles.h"
#include "crt/socket_waits.h"
#include "host/host_errors.h"

namespace platform {
namespace {

// A socket call never raises SIGPIPE: a broken connection is the call's
// error, as the socket stack reports it, not a signal for the process.
constexpr int send_flags = MSG_NOSIGNAL;

// A system call argument as the kernel takes it: one register word.
template <typename Word>
long as_word(Word value) {
  if constexpr (std::is_pointer_v<Word> || std::is_null_pointer_v<Word>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

template <typename... Words>
blocking_syscall host_call(long number, Words... words) {
  return blocking_syscall{number, {as_word(words)...}};
}

// A receive or send: its fourth argument is the socket flags.
constexpr int socket_flags_argument = 3;
template <typename... Words>
blocking_syscall socket_transfer(long number, Words... words) {
  blocking_syscall call = host_call(number, words...);
  call.flags_argument = socket_flags_argument;
  return call;
}

// The kernel's answer as the C runtime's: the result, or -1 with the host's
// error converted once, here, into the C runtime's errno.
long finish(long answer) {
  if (answer >= 0) return answer;
  errno = crt_error_of_host(static_cast<int>(-answer));
  return -1;
}

// A length with the top bit set is a negative number where the C runtime
// has a signed length, and never the size of a real buffer: refused rather
// than passed on, because the host would take it as "as much as there is"
// and could write past the caller's buffer.
bool length_refused(std::size_t length) {
  if (length <= static_cast<std::size_t>(SSIZE_MAX)) return false;
  errno = crt::err::inval;
  return true;
}

long run(int handle, std::size_t length, const blocking_syscall& call) {
  if (length_refused(length)) return -1;
  return finish(run_cancellable(handle, call));
}

long run(int handle, const blocking_syscall& call) { return finish(run_cancellable(handle, call)); }

blocking_syscall send_call(int socket, const void* buffer, std::size_t length, int flags,
                           const void* address, std::size_t address_length) {
  return socket_transfer(SYS_sendto, socket, buffer, length, flags | send_flags, address,
                         address_length);
}

}  // namespace
}  // namespace platform

namespace crt {

using namespace platform;

// A handle the table takes for a socket is read as one, so that a signal
// that comes before the call can learn at once whether it would wait; a
// wrong mark (the socket closed behind the C runtime's back) costs one
// answer of ENOTSOCK.  A read of nothing answers 0 at once, as the host's
// read does, where a receive of nothing on a stream would wait for data.
long read(int handle, void* buffer, std::size_t length) {
  if (length_refused(length)) return -1;
  if (length != 0 && handle_marked_as_socket(handle)) {
    const long answer = run_cancellable(
        handle, socket_transfer(SYS_recvfrom, handle, buffer, length, 0, nullptr, nullptr));
    if (answer != -ENOTSOCK) return finish(answer);
  }
  return run(handle, host_call(SYS_read, handle, buffer, length));
}

// A handle the table takes for a socket is written as one, so that a broken
// connection is an error and not SIGPIPE.  Should the table be wrong about
// it (a socket closed behind the C runtime's back, its number used again),
// the send says so, and the handle is written as what it is.
long write(int handle, const void* buffer, std::size_t length) {
  if (length_refused(length)) return -1;
  if (handle_marked_as_socket(handle)) {
    const long answer = run_cancellable(handle, send_call(handle, buffer, length, 0, nullptr, 0));
    if (answer != -ENOTSOCK) return finish(answer);
  }
  return run(handle, host_call(SYS_write, handle, buffer, length));
}

long recv(int socket, void* buffer, std::size_t length, int flags) {
  return run(socket, length, socket_transfer(SYS_recvfrom, socket, buffer, length, flags, 0, 0));
}

long send(int socket, const void* buffer, std::size_t length, int flags) {
  return run(socket, length, send_call(socket, buffer, length, flags, nullptr, 0));
}

// The six words in the C runtime's order: handle, buffer, length, flags,
// address, and where to store the address length.
long recvfrom(const std::uintptr_t* words) {
  const int socket = static_cast<int>(words[0]);
  const auto length = static_cast<std::size_t>(words[2]);
  return run(socket, length,
             socket_transfer(SYS_recvfrom, socket, words[1], length, static_cast<int>(words[3]),
                             words[4], words[5]));
}

// The same six words, the last being the address length itself.
long sendto(const std::uintptr_t* words) {
  const int socket = static_cast<int>(words[0]);
  const auto length = static_cast<std::size_t>(words[2]);
  return run(
      socket, length,
      send_call(socket, reinterpret_cast<const void*>(words[1]), length, static_cast<int>(words[3]),
                reinterpret_cast<const void*>(words[4]), static_cast<socklen_t>(words[5])));
}

int accept(int socket, struct sockaddr* address, std::uint32_t* address_length) {
  return static_cast<int>(run(socket, host_call(SYS_accept4, socket, address, address_length, 0)));
}

// Cut short, the connection goes on being made, as an interrupted connect
// does on the host.
int connect(int socket, const struct sockaddr* address, std::uint32_t address_length) {
  return static_cast<int>(run(socket, host_call(SYS_connect, socket, address, address_length)));
}

}  // namespace crt
