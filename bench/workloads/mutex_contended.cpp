// Four threads contending for one mutex around a tiny critical section; the
// figure is the time per critical section of the whole group (throughput).
#include "bench_threads.h"
#include "harness.h"

namespace {

constexpr int THREADS = 4;
pthread_mutex_t mutex;
std::uint64_t counter;  // guarded by mutex

void setup() { pthread_mutex_init(&mutex, nullptr); }

std::uint64_t run(std::uint64_t iterations) {
  const std::uint64_t per_thread = iterations / THREADS + 1;
  bench_on_threads(THREADS, [per_thread](int) {
    for (std::uint64_t i = 0; i < per_thread; ++i) {
      pthread_mutex_lock(&mutex);
      ++counter;
      pthread_mutex_unlock(&mutex);
    }
  });
  return per_thread * THREADS;
}

void teardown() { pthread_mutex_destroy(&mutex); }

}  // namespace

const bench_workload workload = {"mutex_contended", "critical section (4 threads)", setup, run,
                                 teardown};
