/*
 * Repeats write until the text is out or an error other than EINTR ends the loop.
 */
#include "host/stderr_writer.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void write_to_stderr(const char* text, std::size_t length) {
  const int saved_errno = errno;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t step = write(STDERR_FILENO, text + done, length - done);
    if (step > 0) {
      // After 3 of 10 bytes, the next round offers 7.
      done += static_cast<std::size_t>(step);
    } else if (step < 0 && errno != EINTR) {
      break;
    }
  }
  errno = saved_errno;
}

}  // namespace platform
