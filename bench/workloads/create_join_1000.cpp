// Batches of 1,000 threads, all created first and then all joined; one
// operation is one thread's share of a batch.
#include <vector>

#include "bench_threads.h"
#include "harness.h"

namespace {

constexpr std::uint64_t BATCH = 1000;

void* returns_at_once(void* argument) { return argument; }

std::uint64_t run(std::uint64_t iterations) {
  const std::uint64_t batches = (iterations + BATCH - 1) / BATCH;
  std::vector<pthread_t> threads(BATCH);
  std::uint64_t done = 0;
  for (std::uint64_t b = 0; b < batches; ++b) {
    std::uint64_t made = 0;
    for (; made < BATCH; ++made) {
      if (pthread_create(&threads[made], nullptr, returns_at_once, nullptr) != 0) break;
    }
    for (std::uint64_t j = 0; j < made; ++j) pthread_join(threads[j], nullptr);
    done += made;
    if (made < BATCH) break;
  }
  return done;
}

}  // namespace

const bench_workload workload = {"create_join_1000", "thread of a 1000-thread batch", nullptr,
                                 run, nullptr};
