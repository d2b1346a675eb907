// SO32DLL: the TCP/IP stack's module, as far as the thread library looks
// for it.  Its one procedure cancels the blocked socket call on a handle.
#include <cstdint>

#include <platform/socket_cancel.h>

extern "C" __attribute__((visibility("default"))) std::int32_t SO_CANCEL(std::uint32_t handle) {
  return platform::so_cancel(handle);
}
