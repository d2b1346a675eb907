// The receiving side: _read, recv, recvfrom and accept, each of which a
// signal can cut short while it waits.
#include <cstddef>
#include <cstdint>

#include <platform/crt.h>

#include "export.h"
#include "io/interruptible_call.h"
#include "io/socket_handles.h"

using namespace tarnwell;

extern "C" long tarnwell__read(int handle, void* buffer, size_t length) {
  return interruptible(READ_SITE, handle, [&] { return crt::read(handle, buffer, length); });
}
TARNWELL_ALIAS(tarnwell__read, __read);

extern "C" long tarnwell_recv(int socket, void* buffer, size_t length, int flags) {
  return interruptible(RECV_SITE, socket, [&] { return crt::recv(socket, buffer, length, flags); });
}
TARNWELL_ALIAS(tarnwell_recv, __recv);

extern "C" long tarnwell_recvfrom(int socket, void* buffer, size_t length, int flags,
                                  struct sockaddr* address, uint32_t* address_length) {
  const transfer_words arguments = make_transfer_words(
      socket, buffer, length, flags, address, reinterpret_cast<std::uintptr_t>(address_length));
  return interruptible(RECVFROM_SITE, socket, [&] { return crt::recvfrom(arguments.word); });
}
TARNWELL_ALIAS(tarnwell_recvfrom, __recvfrom);

// A failed accept registers nothing and leaves the C runtime's errno.
extern "C" int tarnwell_accept(int socket, struct sockaddr* address, uint32_t* address_length) {
  const long handle = interruptible(
      ACCEPT_SITE, socket, [&]() -> long { return crt::accept(socket, address, address_length); });
  if (handle < 0) return -1;
  return register_socket_handle(static_cast<int>(handle), true);
}
TARNWELL_ALIAS(tarnwell_accept, __accept);
