// Lock+unlock pairs of a file range that no other handle wants: TARNWELL's
// _fcntl lock commands against the host's own fcntl record locks.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_threads.h"
#include "harness.h"

namespace {

std::string path;
int fd = -1;

void setup() {
  const char* directory = std::getenv("TMPDIR");
  path = std::string(directory != nullptr ? directory : "/tmp") + "/tarnwell-bench-XXXXXX";
  fd = mkstemp(path.data());
}

#if defined(BENCH_TARNWELL)
bool set_range(std::uint16_t type) {
  tw_flock range{type, 0, 0, 100};
  return _fcntl(fd, F_SETLK, &range) == 0;
}
#else
bool set_range(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_len = 100;
  return fcntl(fd, F_SETLK, &range) == 0;
}
#endif

std::uint64_t run(std::uint64_t iterations) {
  std::uint64_t done = 0;
  for (std::uint64_t i = 0; i < iterations; ++i) {
    if (!set_range(F_WRLCK) || !set_range(F_UNLCK)) break;
    ++done;
  }
  return done;
}

void teardown() {
  close(fd);
  unlink(path.c_str());
}

}  // namespace

const bench_workload workload = {"file_lock_pair", "lock+unlock pair of a file range", setup, run,
                                 teardown};
