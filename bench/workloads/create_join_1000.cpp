// Batches of 1,000 threads, all created first and then all joined; one
// operation is one thread's share of a batch.
#include "harness.h"
#include "thread_batches.h"

namespace {

constexpr std::uint64_t BATCH = 1000;

std::uint64_t run(std::uint64_t iterations) {
  return bench_create_join_batches((iterations + BATCH - 1) / BATCH * BATCH, BATCH);
}

}  // namespace

const bench_workload workload = {"create_join_1000", "thread of a 1000-thread batch", nullptr, run,
                                 nullptr};
