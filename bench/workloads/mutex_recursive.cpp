// A recursive mutex locked three deep and unlocked again by one thread; one
// operation is the whole round of three locks and three unlocks.
#include "bench_threads.h"
#include "harness.h"

namespace {

constexpr int DEPTH = 3;
pthread_mutex_t mutex;

void setup() { bench_recursive_mutex_init(&mutex); }

std::uint64_t run(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    for (int d = 0; d < DEPTH; ++d) pthread_mutex_lock(&mutex);
    for (int d = 0; d < DEPTH; ++d) pthread_mutex_unlock(&mutex);
  }
  return iterations;
}

void teardown() { pthread_mutex_destroy(&mutex); }

}  // namespace

const bench_workload workload = {"mutex_recursive", "3-deep lock+unlock round", setup, run,
                                 teardown};
