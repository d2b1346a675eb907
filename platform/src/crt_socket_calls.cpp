// The C runtime's own read, write, receive, send, receive-from, send-to,
// accept and connect, each of which SO_CANCEL can cut short while it waits
// (socket_waits.h).  Socket transfers never wait in the host call (they
// pass MSG_DONTWAIT); other handles, and accept, first ask poll whether the
// call can go on at once.  Should another thread take the data or the
// connection between that answer and the call, the call waits in the host
// the way a plain call would, where SO_CANCEL cannot reach it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <platform/crt.h>

#include "crt_handles.h"
#include "host_errors.h"
#include "socket_waits.h"

namespace platform {
namespace {

constexpr short readable = POLLIN;
constexpr short writable = POLLOUT;
// Errors and hang-ups end a wait too: the transfer then reports them.
constexpr short wait_ends = POLLERR | POLLHUP;
// A socket call never raises SIGPIPE: a broken connection is the call's
// error, as the socket stack reports it, not a signal for the process.
constexpr int send_flags = MSG_DONTWAIT | MSG_NOSIGNAL;

struct transfer_arguments {
  int handle;
  void* buffer;
  std::size_t length;
  int flags;
  sockaddr* address;
  socklen_t* address_length;
  socklen_t address_size;
};

bool ready_now(int handle, short events) {
  pollfd probe{handle, events, 0};
  const int found = poll(&probe, 1, 0);
  if (found == 0) errno = EAGAIN;
  return found > 0;
}

long receive_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  return recvfrom(a.handle, a.buffer, a.length, a.flags | MSG_DONTWAIT, a.address,
                  a.address_length);
}

long send_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  return sendto(a.handle, a.buffer, a.length, a.flags | send_flags, a.address, a.address_size);
}

long read_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  if (!ready_now(a.handle, readable)) return -1;
  return ::read(a.handle, a.buffer, a.length);
}

long write_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  if (!ready_now(a.handle, writable)) return -1;
  return ::write(a.handle, a.buffer, a.length);
}

long accept_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  if (!ready_now(a.handle, readable)) return -1;
  return ::accept(a.handle, a.address, a.address_length);
}

// A connection under way is done once the socket is writable; SO_ERROR then
// tells how it went.
long connect_attempt(const void* raw) {
  const auto& a = *static_cast<const transfer_arguments*>(raw);
  if (!ready_now(a.handle, writable)) return -1;
  int outcome = 0;
  socklen_t size = sizeof outcome;
  if (getsockopt(a.handle, SOL_SOCKET, SO_ERROR, &outcome, &size) != 0) return -1;
  if (outcome == 0) return 0;
  errno = outcome;
  return -1;
}

long finish(long result) { return result == -1 ? fail_with_host_errno() : result; }

// A length with the top bit set is a negative number where the C runtime
// has a signed length, and never the size of a real buffer: refused rather
// than passed on, because the host would take it as "as much as there is"
// and could write past the caller's buffer.
bool length_refused(std::size_t length) {
  if (length <= static_cast<std::size_t>(SSIZE_MAX)) return false;
  errno = crt::err::inval;
  return true;
}

// A transfer that the caller itself asked not to wait is one host call.
long run(const transfer_arguments& arguments, long (*attempt)(const void*), short events) {
  if (length_refused(arguments.length)) return -1;
  if ((arguments.flags & MSG_DONTWAIT) != 0) return finish(attempt(&arguments));
  return finish(run_cancellable(
      arguments.handle,
      socket_transfer{attempt, &arguments, static_cast<short>(events | wait_ends)}));
}

// A blocking connect is made non-blocking for the call, so that it can wait
// where SO_CANCEL reaches it; the handle's mode is put back on every path.
// Cut short, the connection goes on being made, as an interrupted connect
// does on the host.
long connect_and_wait(const transfer_arguments& arguments, const sockaddr* address,
                      socklen_t length) {
  const int mode = fcntl(arguments.handle, F_GETFL);
  if (mode == -1) return fail_with_host_errno();
  if ((mode & O_NONBLOCK) != 0) return finish(::connect(arguments.handle, address, length));
  if (fcntl(arguments.handle, F_SETFL, mode | O_NONBLOCK) == -1) return fail_with_host_errno();
  long result = ::connect(arguments.handle, address, length);
  if (result == -1 && errno == EINPROGRESS) {
    socket_transfer transfer{connect_attempt, &arguments, static_cast<short>(writable | wait_ends)};
    transfer.honour_non_blocking = false;
    result = run_cancellable(arguments.handle, transfer);
  }
  const int saved = errno;
  fcntl(arguments.handle, F_SETFL, mode);
  errno = saved;
  return finish(result);
}

}  // namespace
}  // namespace platform

namespace crt {

using namespace platform;

long read(int handle, void* buffer, std::size_t length) {
  transfer_arguments arguments{handle, buffer, length, 0, nullptr, nullptr, 0};
  if (handle_is_socket(handle)) return run(arguments, receive_attempt, readable);
  return run(arguments, read_attempt, readable);
}

long write(int handle, const void* buffer, std::size_t length) {
  transfer_arguments arguments{handle, const_cast<void*>(buffer), length, 0, nullptr, nullptr, 0};
  if (handle_is_socket(handle)) return run(arguments, send_attempt, writable);
  return run(arguments, write_attempt, writable);
}

long recv(int socket, void* buffer, std::size_t length, int flags) {
  return run(transfer_arguments{socket, buffer, length, flags, nullptr, nullptr, 0},
             receive_attempt, readable);
}

long send(int socket, const void* buffer, std::size_t length, int flags) {
  return run(
      transfer_arguments{socket, const_cast<void*>(buffer), length, flags, nullptr, nullptr, 0},
      send_attempt, writable);
}

long recvfrom(const std::uintptr_t* words) {
  const transfer_arguments arguments{static_cast<int>(words[0]),
                                     reinterpret_cast<void*>(words[1]),
                                     static_cast<std::size_t>(words[2]),
                                     static_cast<int>(words[3]),
                                     reinterpret_cast<sockaddr*>(words[4]),
                                     reinterpret_cast<socklen_t*>(words[5]),
                                     0};
  return run(arguments, receive_attempt, readable);
}

long sendto(const std::uintptr_t* words) {
  const transfer_arguments arguments{static_cast<int>(words[0]),
                                     reinterpret_cast<void*>(words[1]),
                                     static_cast<std::size_t>(words[2]),
                                     static_cast<int>(words[3]),
                                     reinterpret_cast<sockaddr*>(words[4]),
                                     nullptr,
                                     static_cast<socklen_t>(words[5])};
  return run(arguments, send_attempt, writable);
}

int accept(int socket, struct sockaddr* address, std::uint32_t* address_length) {
  const transfer_arguments arguments{socket, nullptr, 0, 0, address, address_length, 0};
  return static_cast<int>(run(arguments, accept_attempt, readable));
}

int connect(int socket, const struct sockaddr* address, std::uint32_t address_length) {
  const transfer_arguments arguments{socket, nullptr, 0, 0, nullptr, nullptr, 0};
  return static_cast<int>(connect_and_wait(arguments, address, address_length));
}

}  // namespace crt
