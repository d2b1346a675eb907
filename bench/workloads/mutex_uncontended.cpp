// Lock+unlock pairs of a fast mutex that no other thread wants.
#include "bench_threads.h"
#include "harness.h"

namespace {

pthread_mutex_t mutex;

void setup() { pthread_mutex_init(&mutex, nullptr); }

std::uint64_t run(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
  return iterations;
}

void teardown() { pthread_mutex_destroy(&mutex); }

}  // namespace

const bench_workload workload = {"mutex_uncontended", "lock+unlock pair", setup, run, teardown};
