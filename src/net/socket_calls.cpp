// The socket calls that never wait: the C runtime's entries, passed
// through; the two that make handles register them as sockets.
#include <cstddef>
#include <cstdint>

#include <platform/crt.h>

#include "export.h"
#include "io/socket_handles.h"

using namespace tarnwell;

extern "C" int tarnwell_socket(int domain, int type, int protocol) {
  const int handle = crt::socket(domain, type, protocol);
  if (handle < 0) return -1;
  return register_socket_handle(handle, true);
}

// The handle was the application's before the call, so a refusal leaves it
// open.
extern "C" int tarnwell__impsockhandle(int handle, int flags) {
  const int imported = crt::impsockhandle(handle, flags);
  if (imported == -1) return -1;
  return register_socket_handle(imported, false);
}

extern "C" int tarnwell_bind(int socket, const struct sockaddr* address, uint32_t length) {
  return crt::bind(socket, address, length);
}

extern "C" int tarnwell_listen(int socket, int backlog) { return crt::listen(socket, backlog); }

extern "C" int tarnwell_shutdown(int socket, int how) { return crt::shutdown(socket, how); }

extern "C" int tarnwell_getsockname(int socket, struct sockaddr* address, uint32_t* length) {
  return crt::getsockname(socket, address, length);
}

extern "C" int tarnwell_getpeername(int socket, struct sockaddr* address, uint32_t* length) {
  return crt::getpeername(socket, address, length);
}

extern "C" int tarnwell_getsockopt(int socket, int level, int option, void* value,
                                   uint32_t* length) {
  return crt::getsockopt(socket, level, option, value, length);
}

extern "C" int tarnwell_setsockopt(int socket, int level, int option, const void* value,
                                   uint32_t length) {
  return crt::setsockopt(socket, level, option, value, length);
}

extern "C" int tarnwell_gethostname(char* buffer, size_t length) {
  return crt::gethostname(buffer, length);
}
