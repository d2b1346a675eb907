// The C runtime's select, _ioctl and seconds sleep over the host's calls.
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include <platform/crt.h>

#include "host/host_errors.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace crt {
namespace {

static_assert(handle_set_limit == FD_SETSIZE, "the C runtime's sets are the host's fd_set");
static_assert(sizeof(handle_set) == sizeof(fd_set), "the C runtime's sets are the host's fd_set");

fd_set* host_set(handle_set* set) { return reinterpret_cast<fd_set*>(set); }

bool is_zero(const time_interval* timeout) {
  return timeout != nullptr && timeout->seconds == 0 && timeout->microseconds == 0;
}

int select_on_host(int handle_count, handle_set* read_set, handle_set* write_set,
                   handle_set* except_set, const time_interval* timeout) {
  timeval limit{};
  if (timeout != nullptr) {
    limit.tv_sec = static_cast<time_t>(timeout->seconds);
    limit.tv_usec = static_cast<suseconds_t>(timeout->microseconds);
  }
  return ::select(handle_count, host_set(read_set), host_set(write_set), host_set(except_set),
                  timeout != nullptr ? &limit : nullptr);
}

}  // namespace

void read_timeval(const struct ::timeval* value, time_interval* interval) {
  interval->seconds = static_cast<std::int64_t>(value->tv_sec);
  interval->microseconds = static_cast<std::int64_t>(value->tv_usec);
}

int select(int handle_count, handle_set* read_set, handle_set* write_set, handle_set* except_set,
           const time_interval* timeout) {
  // The host reads and writes handle_count bits of every set: a count past
  // the sets' end would overrun them.
  if (handle_count < 0 || handle_count > handle_set_limit) {
    set_errno(err::inval);
    return -1;
  }
  int result;
  if (is_zero(timeout)) {
    // A poll never blocks, so it needs none of a blocking wait's bookkeeping.
    result = select_on_host(handle_count, read_set, write_set, except_set, timeout);
  } else {
    platform::blocking_wait waiting(platform::current_thread());
    result = select_on_host(handle_count, read_set, write_set, except_set, timeout);
  }
  if (result < 0) set_errno(platform::crt_error_of_host(errno));
  return result;
}

int ioctl(int handle, int request, void* argument) {
  if (request != ioctl_request::bytes_waiting || argument == nullptr) {
    set_errno(err::inval);
    return -1;
  }
  int waiting = 0;
  if (::ioctl(handle, FIONREAD, &waiting) != 0) {
    set_errno(platform::crt_error_of_host(errno));
    return -1;
  }
  *static_cast<int*>(argument) = waiting;
  return 0;
}

unsigned sleep(unsigned seconds) {
  if (seconds == 0) return 0;
  platform::blocking_wait sleeping(platform::current_thread());
  timespec wake_at;
  clock_gettime(CLOCK_MONOTONIC, &wake_at);
  wake_at.tv_sec += static_cast<time_t>(seconds);
  const int saved_errno = errno;
  // The host's signals (the platform's own among them) cut a sleep short;
  // this one runs to its end.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake_at, nullptr) == EINTR) {
  }
  errno = saved_errno;
  return 0;
}

}  // namespace crt
