// The C runtime's errno, process and clock calls.  errno is the host's: it
// is the one an application of this process reads.
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>

#include <platform/crt.h>

namespace crt {

void exit_process(int status) { _exit(status); }

void set_errno(int number) { errno = number; }

int* errno_location() { return &errno; }

int getpid() { return ::getpid(); }

// From the same clock as gettimeofday: the host's time() reads a coarse
// clock that lags it by up to a tick, so a time() taken after a
// gettimeofday could name the second before.
std::int64_t time() {
  timeval now;
  ::gettimeofday(&now, nullptr);
  return now.tv_sec;
}

void gettimeofday(std::int64_t* seconds, std::int32_t* microseconds) {
  timeval now;
  ::gettimeofday(&now, nullptr);
  if (seconds != nullptr) *seconds = now.tv_sec;
  if (microseconds != nullptr) *microseconds = static_cast<std::int32_t>(now.tv_usec);
}

}  // namespace crt
