/*
 * Translates the host's error numbers into the C runtime's through a constant table of pairs. A
 * failing call either asks for the translated number alone or has errno rewritten in place and
 * gets -1 to return. The table is only read, so look-ups need no lock.
 */
#include "host/host_errors.h"

#include <cerrno>

#include <platform/crt.h>

namespace platform {
namespace {

struct error_pair {
  int host;
  int crt;
};

// Most numbers below 35 agree; the table says so anyway, so that nothing
// rests on two systems agreeing by chance.
constexpr error_pair error_table[] = {
    {EPERM, crt::err::perm},
    {ENOENT, crt::err::noent},
    {ESRCH, crt::err::srch},
    {EINTR, crt::err::intr},
    {EIO, crt::err::io},
    {ENOEXEC, crt::err::noexec},
    {EBADF, crt::err::badf},
    {EAGAIN, crt::err::again},
    {ENOMEM, crt::err::nomem},
    {EACCES, crt::err::acces},
    {EFAULT, crt::err::fault},
    {EBUSY, crt::err::busy},
    {EEXIST, crt::err::exist},
    {ENOTDIR, crt::err::notdir},
    {EISDIR, crt::err::isdir},
    {EINVAL, crt::err::inval},
    {ENFILE, crt::err::nfile},
    {EMFILE, crt::err::mfile},
    {ENOTTY, crt::err::notty},
    {EFBIG, crt::err::fbig},
    {ENOSPC, crt::err::nospc},
    {ESPIPE, crt::err::spipe},
    {EROFS, crt::err::rofs},
    {EPIPE, crt::err::pipe},
    {ERANGE, crt::err::range},
    {EDEADLK, crt::err::deadlk},
    {ENAMETOOLONG, crt::err::nametoolong},
    {ENOLCK, crt::err::nolck},
    {ENOSYS, crt::err::nosys},
    {EINPROGRESS, crt::err::inprogress},
    {EALREADY, crt::err::already},
    {ENOTSOCK, crt::err::notsock},
    {EDESTADDRREQ, crt::err::destaddrreq},
    {EMSGSIZE, crt::err::msgsize},
    {EPROTOTYPE, crt::err::prototype},
    {ENOPROTOOPT, crt::err::noprotoopt},
    {EPROTONOSUPPORT, crt::err::protonosupport},
    {ESOCKTNOSUPPORT, crt::err::socktnosupport},
    {EOPNOTSUPP, crt::err::opnotsupp},
    {EPFNOSUPPORT, crt::err::pfnosupport},
    {EAFNOSUPPORT, crt::err::afnosupport},
    {EADDRINUSE, crt::err::addrinuse},
    {EADDRNOTAVAIL, crt::err::addrnotavail},
    {ENETDOWN, crt::err::netdown},
    {ENETUNREACH, crt::err::netunreach},
    {ENETRESET, crt::err::netreset},
    {ECONNABORTED, crt::err::connaborted},
    {ECONNRESET, crt::err::connreset},
    {ENOBUFS, crt::err::nobufs},
    {EISCONN, crt::err::isconn},
    {ENOTCONN, crt::err::notconn},
    {ESHUTDOWN, crt::err::shutdown},
    {ETIMEDOUT, crt::err::timedout},
    {ECONNREFUSED, crt::err::connrefused},
    {EHOSTDOWN, crt::err::hostdown},
    {EHOSTUNREACH, crt::err::hostunreach},
};

}  // namespace

// Searches the table from the top and stops at the first match. A number without an entry, such as
// ELOOP, comes back as inval. So does 0, which has no entry either: ask only after a call has
// really failed.
int crt_error_of_host(int host_error) {
  for (const error_pair& pair : error_table) {
    if (pair.host == host_error) return pair.crt;
  }
  return crt::err::inval;
}

// Call this once, straight after the failing host call, while errno still holds the host's number.
// Another host call in between could replace it, and a second translation would look up a C
// runtime number as if it were the host's. The constant -1 lets a caller set errno and return its
// failure in one statement.
int fail_with_host_errno() {
  errno = crt_error_of_host(errno);
  return -1;
}

}  // namespace platform
