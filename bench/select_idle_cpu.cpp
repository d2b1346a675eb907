// The processor time that one select costs while it waits 1 s on a socket
// that never becomes ready, for the whole process (TARNWELL's polling thread
// included).  Prints microseconds of processor time per select, the median
// of a few calls, as the only line on standard output.
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_threads.h"

namespace {

constexpr int CALLS = 5;

double process_cpu_us() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace

int main() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return EXIT_FAILURE;
  std::vector<double> cpu_us;
  for (int call = 0; call < CALLS; ++call) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ends[0], &readable);
    timeval one_second{1, 0};
    const double before = process_cpu_us();
    select(ends[0] + 1, &readable, nullptr, nullptr, &one_second);
    cpu_us.push_back(process_cpu_us() - before);
  }
  std::sort(cpu_us.begin(), cpu_us.end());
  std::printf("%.1f\n", cpu_us[CALLS / 2]);
  close(ends[0]);
  close(ends[1]);
  return EXIT_SUCCESS;
}
