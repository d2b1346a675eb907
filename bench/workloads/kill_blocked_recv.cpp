// pthread_kill of a thread blocked in recv, until recv has returned EINTR on
// it after its handler ran; one operation is one such signal.  With the
// host's threads the handler interrupts the host's recv.  Each operation
// also includes seeing the target blocked again (from /proc), the same
// cost in both programs.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#if !defined(BENCH_TARNWELL)
#include <signal.h>
#endif

#include "bench_sockets.h"
#include "harness.h"

namespace {

bench_connection connection;
std::atomic<long> interrupted{0};
std::atomic<long> target_tid{0};
std::atomic<pthread_t> target;
std::atomic<bool> stop{false};

void on_signal(int) {}

void catch_signal() {
#if defined(BENCH_TARNWELL)
  signal_action action{on_signal, 0, 0};
  _sigaction(SIGUSR1, &action, nullptr);
#else
  struct sigaction action {};
  action.sa_handler = on_signal;  // no SA_RESTART: recv ends with EINTR
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
#endif
}

// True once the thread sleeps in the kernel.
bool sleeping(long tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char text[512] = {};
  const size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* close_paren = std::strrchr(text, ')');
  return length > 0 && close_paren != nullptr && close_paren[2] == 'S';
}

void setup() { connection = bench_connect(); }

std::uint64_t run(std::uint64_t iterations) {
  stop = false;
  interrupted = 0;
  bench_on_threads(2, [iterations](int side) {
    if (side == 1) {
      catch_signal();
      target = pthread_self();
      target_tid = syscall(SYS_gettid);
      char byte;
      while (!stop.load()) {
        if (recv(connection.far, &byte, 1, 0) == -1 && errno == EINTR) interrupted.fetch_add(1);
      }
      return;
    }
    while (target_tid.load() == 0) {
    }
    for (std::uint64_t i = 0; i < iterations; ++i) {
      const long before = interrupted.load();
      while (!sleeping(target_tid.load())) {
      }
      pthread_kill(target.load(), SIGUSR1);
      while (interrupted.load() == before) {
      }
    }
    stop = true;
    send(connection.near, "x", 1, 0);
  });
  target_tid = 0;
  return iterations;
}

void teardown() { bench_disconnect(connection); }

}  // namespace

const bench_workload workload = {"kill_blocked_recv", "pthread_kill to EINTR from recv", setup, run,
                                 teardown};
