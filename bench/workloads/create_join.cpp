// pthread_create and pthread_join of a thread that returns at once, in a
// process that has made no threads before; one operation is the pair.
#include "harness.h"
#include "thread_batches.h"

namespace {

std::uint64_t run(std::uint64_t iterations) { return bench_create_join_one_by_one(iterations); }

}  // namespace

const bench_workload workload = {"create_join", "create+join of a thread that returns", nullptr,
                                 run, nullptr};
