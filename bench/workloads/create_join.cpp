// pthread_create and pthread_join of a thread that returns at once; one
// operation is the pair.
#include "bench_threads.h"
#include "harness.h"

namespace {

void* returns_at_once(void* argument) { return argument; }

std::uint64_t run(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, returns_at_once, nullptr) != 0) return i;
    pthread_join(thread, nullptr);
  }
  return iterations;
}

}  // namespace

const bench_workload workload = {"create_join", "create+join of a thread that returns", nullptr,
                                 run, nullptr};
