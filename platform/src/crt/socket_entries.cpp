// The C runtime's socket entries that never wait (__socket, __bind, ...):
// the host's calls with the C runtime's error numbers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <platform/crt.h>

#include "host/host_errors.h"

namespace crt {

using platform::fail_with_host_errno;

namespace {

// Only -1 counts as failure; any other result passes through, so a new socket's handle and a plain
// 0 both reach the caller unchanged.
int answer(int result) { return result == -1 ? fail_with_host_errno() : result; }

}  // namespace

// The leading :: here and in the calls below reaches the host's function; without it the name
// would find the crt function itself and recurse without end.
int socket(int domain, int type, int protocol) { return answer(::socket(domain, type, protocol)); }

int impsockhandle(int handle, int flags) {
  // Checked before the handle, so nonzero flags answer err::inval even when the handle is bad too.
  if (flags != 0) {
    errno = err::inval;
    return -1;
  }
  struct stat info;
  if (fstat(handle, &info) != 0) return fail_with_host_errno();
  // fstat also succeeds on files and pipes, so the type decides. No host call has failed here, so
  // errno is set directly to the C runtime's number.
  if (!S_ISSOCK(info.st_mode)) {
    errno = err::notsock;
    return -1;
  }
  return handle;
}

int bind(int socket, const struct sockaddr* address, std::uint32_t address_length) {
  return answer(::bind(socket, address, address_length));
}

int listen(int socket, int backlog) { return answer(::listen(socket, backlog)); }

int shutdown(int socket, int how) { return answer(::shutdown(socket, how)); }

// address_length goes both ways: the caller passes the buffer's size in, and the host stores the
// address's real size there.
int getsockname(int socket, struct sockaddr* address, std::uint32_t* address_length) {
  return answer(::getsockname(socket, address, address_length));
}

int getpeername(int socket, struct sockaddr* address, std::uint32_t* address_length) {
  return answer(::getpeername(socket, address, address_length));
}

int getsockopt(int socket, int level, int option, void* value, std::uint32_t* value_length) {
  return answer(::getsockopt(socket, level, option, value, value_length));
}

int setsockopt(int socket, int level, int option, const void* value, std::uint32_t value_length) {
  return answer(::setsockopt(socket, level, option, value, value_length));
}

int gethostname(char* buffer, std::size_t length) { return answer(::gethostname(buffer, length)); }

}  // namespace crt
