// Needs the host's errno macros, so it stays clear of crt.h (which drops
// them: its own constants have the same names).
#include "process_errors.h"

#include <cerrno>

namespace platform {

process_error process_error_of_host(int host_error) {
  switch (host_error) {
    case 0: return process_error::none;
    case EPERM: return process_error::not_permitted;
    case ESRCH: return process_error::no_such_process;
    case EAGAIN: return process_error::try_again;
    case ENOMEM: return process_error::out_of_memory;
    default: return process_error::invalid;
  }
}

}  // namespace platform
