// Reading the host's time structures for the library, which cannot include
// the host's headers.
#include <time.h>

#include <platform/crt.h>

namespace crt {

void read_timespec(const struct ::timespec* value, std::int64_t* seconds,
                   std::int64_t* nanoseconds) {
  *seconds = static_cast<std::int64_t>(value->tv_sec);
  *nanoseconds = static_cast<std::int64_t>(value->tv_nsec);
}

}  // namespace crt
