// New socket handles go into the C runtime's handle table, so that its own
// calls treat them as sockets.
#include <cstdint>

#include <platform/crt.h>

#include "io/socket_handles.h"

namespace tarnwell {

int register_socket_handle(int handle, bool close_unregistered) {
  std::uint32_t* flags = crt::fd_init(handle);
  if (flags != nullptr) {
    *flags = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
    return handle;
  }
  if (close_unregistered) crt::close(handle);
  crt::set_errno(crt::err::mfile);
  return -1;
}

}  // namespace tarnwell
