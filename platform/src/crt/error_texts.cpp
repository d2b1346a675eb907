// strerror and perror with the C runtime's meanings of its error numbers.
// Its numbers differ from the host's (60 is the time-out here, a stream
// error on the host), so the host's strerror cannot be asked directly.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <platform/crt.h>

namespace crt {
namespace {

struct error_text {
  int number;
  const char* text;
};

// Every number of crt::err has its row.
constexpr error_text crt_texts[] = {
    {err::perm, "Operation not permitted"},
    {err::noent, "No such file or directory"},
    {err::srch, "No such process"},
    {err::intr, "Interrupted system call"},
    {err::noexec, "Exec format error"},
    {err::badf, "Bad file descriptor"},
    {err::again, "Resource temporarily unavailable"},
    {err::nomem, "Not enough memory"},
    {err::acces, "Permission denied"},
    {err::nolck, "No locks available"},
    {err::busy, "Device or resource busy"},
    {err::inval, "Invalid argument"},
    {err::nfile, "Too many open files in system"},
    {err::mfile, "Too many open files"},
    {err::spipe, "Illegal seek"},
    {err::deadlk, "Resource deadlock avoided"},
    {err::nosys, "Function not implemented"},
    {err::nametoolong, "File name too long"},
    {err::opnotsupp, "Operation not supported"},
    {err::timedout, "Connection timed out"},
    {err::io, "Input/output error"},
    {err::fault, "Bad address"},
    {err::exist, "File exists"},
    {err::notdir, "Not a directory"},
    {err::isdir, "Is a directory"},
    {err::notty, "Inappropriate ioctl for device"},
    {err::fbig, "File too large"},
    {err::nospc, "No space left on device"},
    {err::rofs, "Read-only file system"},
    {err::pipe, "Broken pipe"},
    {err::range, "Result too large"},
    {err::inprogress, "Operation now in progress"},
    {err::destaddrreq, "Destination address required"},
    {err::msgsize, "Message too long"},
    {err::prototype, "Protocol wrong type for socket"},
    {err::noprotoopt, "Protocol not available"},
    {err::protonosupport, "Protocol not supported"},
    {err::socktnosupport, "Socket type not supported"},
    {err::pfnosupport, "Protocol family not supported"},
    {err::afnosupport, "Address family not supported by protocol family"},
    {err::addrinuse, "Address already in use"},
    {err::addrnotavail, "Can't assign requested address"},
    {err::netdown, "Network is down"},
    {err::netunreach, "Network is unreachable"},
    {err::netreset, "Network dropped connection on reset"},
    {err::connaborted, "Software caused connection abort"},
    {err::connreset, "Connection reset by peer"},
    {err::nobufs, "No buffer space available"},
    {err::isconn, "Socket is already connected"},
    {err::notconn, "Socket is not connected"},
    {err::shutdown, "Can't send after socket shutdown"},
    {err::connrefused, "Connection refused"},
    {err::hostdown, "Host is down"},
    {err::hostunreach, "No route to host"},
    {err::already, "Operation already in progress"},
    {err::notsock, "Socket operation on non-socket"},
};

const char* crt_text(int number) {
  for (const error_text& row : crt_texts)
    if (row.number == number) return row.text;
  return nullptr;
}

// The host's strerror_r (GNU form) may answer a static text or fill the
// buffer; either way the result is the caller's until its next call.
thread_local char host_text[128];

}  // namespace

const char* strerror(int number) {
  if (const char* text = crt_text(number)) return text;
  return ::strerror_r(number, host_text, sizeof host_text);
}

// Through the host's stderr stream, so that the line keeps its place among
// what the application writes there itself.
void perror(const char* prefix) {
  const int saved = errno;
  const char* text = strerror(saved);
  if (prefix != nullptr && prefix[0] != '\0')
    ::fprintf(stderr, "%s: %s\n", prefix, text);
  else
    ::fprintf(stderr, "%s\n", text);
  errno = saved;
}

}  // namespace crt
