// The C runtime's own _fcntl (commands 1 to 5) and _lseek.  The lock query
// asks the host's open-file-description locks, the kind DosSetFileLocks
// sets, so it sees other handles of this process as well as other
// processes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>

#include <platform/crt.h>

#include "host/host_errors.h"

namespace crt {
namespace {

int fail(int crt_error) {
  set_errno(crt_error);
  return -1;
}

int fail_with_host_errno() { return fail(platform::crt_error_of_host(errno)); }

bool fits_crt_range(off_t value) { return value >= 0 && value <= INT_MAX; }

int query_lock(int handle, lock_description* description) {
  if (description == nullptr) return fail(err::inval);
  if (description->type != lock_type::shared && description->type != lock_type::exclusive) {
    return fail(err::inval);
  }
  struct flock probe {};
  probe.l_type = description->type == lock_type::shared ? F_RDLCK : F_WRLCK;
  probe.l_whence = static_cast<short>(description->whence);
  probe.l_start = description->start;
  probe.l_len = description->length;
  probe.l_pid = 0;  // required by the open-file-description commands
  if (::fcntl(handle, F_OFD_GETLK, &probe) != 0) return fail_with_host_errno();
  if (probe.l_type == F_UNLCK) {
    description->type = lock_type::unlock;
    return 0;
  }
  if (!fits_crt_range(probe.l_start)) return fail(err::inval);
  description->type = probe.l_type == F_RDLCK ? lock_type::shared : lock_type::exclusive;
  description->whence = seek_origin::set;
  description->start = static_cast<std::int32_t>(probe.l_start);
  // A lock that reaches past what the record can say reaches to the end.
  description->length =
      fits_crt_range(probe.l_len) ? static_cast<std::int32_t>(probe.l_len) : INT_MAX;
  return 0;
}

int checked(int host_result) { return host_result == -1 ? fail_with_host_errno() : host_result; }

}  // namespace

int fcntl(int handle, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result = -1;
  switch (command) {
    case fcntl_cmd::getfd:
      result = checked(::fcntl(handle, F_GETFD));
      break;
    case fcntl_cmd::setfd:
      result = checked(::fcntl(handle, F_SETFD, va_arg(arguments, int)));
      break;
    case fcntl_cmd::getfl:
      result = checked(::fcntl(handle, F_GETFL));
      break;
    case fcntl_cmd::setfl:
      result = checked(::fcntl(handle, F_SETFL, va_arg(arguments, int)));
      break;
    case fcntl_cmd::getlk:
      result = query_lock(handle, va_arg(arguments, lock_description*));
      break;
    default:
      result = fail(err::inval);
      break;
  }
  va_end(arguments);
  return result;
}

long lseek(int handle, long offset, int origin) {
  if (origin != seek_origin::set && origin != seek_origin::current && origin != seek_origin::end) {
    return fail(err::inval);
  }
  const off_t position = ::lseek(handle, offset, origin);
  return position == -1 ? fail_with_host_errno() : static_cast<long>(position);
}

}  // namespace crt
