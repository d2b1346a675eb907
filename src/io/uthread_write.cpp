// The sending side: _write, send, sendto and connect, each of which a
// signal can cut short while it waits.
#include <cstddef>
#include <cstdint>

#include <platform/crt.h>

#include "export.h"
#include "io/interruptible_call.h"

using namespace tarnwell;

// Each entry puts its one C runtime call in a lambda and hands that to interruptible, with the
// handle it may wait on and a site constant of its own; what interruptible returns is the entry's
// result.
extern "C" long tarnwell__write(int handle, const void* buffer, size_t length) {
  return interruptible(WRITE_SITE, handle, [&] { return crt::write(handle, buffer, length); });
}
TARNWELL_ALIAS(tarnwell__write, __write);

extern "C" long tarnwell_send(int socket, const void* buffer, size_t length, int flags) {
  return interruptible(SEND_SITE, socket, [&] { return crt::send(socket, buffer, length, flags); });
}
TARNWELL_ALIAS(tarnwell_send, __send);

extern "C" long tarnwell_sendto(int socket, const void* buffer, size_t length, int flags,
                                const struct sockaddr* address, uint32_t address_length) {
  // The length travels by value, widened to a word, where recvfrom packs a pointer to it.
  const transfer_words arguments = make_transfer_words(socket, buffer, length, flags, address,
                                                       static_cast<std::uintptr_t>(address_length));
  return interruptible(SENDTO_SITE, socket, [&] { return crt::sendto(arguments.word); });
}
TARNWELL_ALIAS(tarnwell_sendto, __sendto);

extern "C" int tarnwell_connect(int socket, const struct sockaddr* address,
                                uint32_t address_length) {
  // The lambda answers long like the other three, and the cast narrows that to int, which keeps 0
  // and -1 intact.
  return static_cast<int>(interruptible(CONNECT_SITE, socket, [&]() -> long {
    return crt::connect(socket, address, address_length);
  }));
}
TARNWELL_ALIAS(tarnwell_connect, __connect);
