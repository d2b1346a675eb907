// The C runtime's errno, process and clock calls.  errno is the host's: it
// is the one an application of this process reads.
#include <sys/time.h>
#include <unistd.h>

#include <ctime>

#include <platform/crt.h>

#include "host_errno.h"

namespace crt {

void exit_process(int status) { _exit(status); }

void set_errno(int number) { *platform::host_errno_location() = number; }

int* errno_location() { return platform::host_errno_location(); }

int getpid() { return ::getpid(); }

std::int64_t time() { return ::time(nullptr); }

void gettimeofday(std::int64_t* seconds, std::int32_t* microseconds) {
  timeval now;
  ::gettimeofday(&now, nullptr);
  if (seconds != nullptr) *seconds = now.tv_sec;
  if (microseconds != nullptr) *microseconds = static_cast<std::int32_t>(now.tv_usec);
}

}  // namespace crt
