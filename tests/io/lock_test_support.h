// Helpers of the file-lock tests: a scratch file opened through several
// handles, a look at the locks another handle sees, threads made with
// pthread_create from any callable, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"
#include "library_threads.h"

namespace lock_test {

class scratch_file {
 public:
  scratch_file() {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") + "/tarnwell-locking-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd >= 0) close(fd);
  }
  ~scratch_file() { unlink(path_.c_str()); }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  int open_handle() const { return ::open(path_.c_str(), O_RDWR); }

 private:
  std::string path_;
};

// The lock that a fresh handle of the file would meet on [start, start +
// length): F_UNLCK, F_RDLCK or F_WRLCK, as the host reports it.  The
// 64-bit record and call, so that a range past 2 GiB can be asked about
// from a 32-bit test too; the test itself keeps the host's default widths,
// whose lock commands are the C runtime's numbers.
inline int lock_seen(const scratch_file& file, std::int64_t start, std::int64_t length) {
  const int probe_handle = file.open_handle();
  struct flock64 probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  // The host's own query, which tarnwell.h's fcntl refuses: the number of
  // F_OFD_GETLK, which the header refuses too, is the host's.
  constexpr int HOST_OFD_GETLK = 36;
  const int result = fcntl64(probe_handle, HOST_OFD_GETLK, &probe);
  close(probe_handle);
  return result == 0 ? probe.l_type : -1;
}

inline tw_flock lock_record(std::uint16_t type, std::int32_t start = 0, std::int32_t length = 10) {
  return tw_flock{type, 0, start, length};
}

using test_support::join;
using test_support::start_thread;
using test_support::wait_for_state;
using test_support::wait_until;

}  // namespace lock_test
