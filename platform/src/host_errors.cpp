/*
 * Maps host errno values to the C runtime's error numbers through one switch.
 */
#include "host_errors.h"

#include <cerrno>

#include <platform/crt.h>

namespace platform {

int crt_error_of_host(int host_error) {
  switch (host_error) {
    case EPERM: return crt::err::perm;
    case ESRCH: return crt::err::srch;
    case EINTR: return crt::err::intr;
    case EBADF: return crt::err::badf;
    case EAGAIN: return crt::err::again;
    case ENOMEM: return crt::err::nomem;
    case EACCES: return crt::err::acces;
    case ENOLCK: return crt::err::nolck;
    case EMFILE: return crt::err::mfile;
    case ESPIPE: return crt::err::spipe;
    // Every unlisted value ends here, 0 included, so ask only after a call has failed.
    default: return crt::err::inval;
  }
}

}  // namespace platform
