// One create+join at a time, in a process that has made 2000 threads
// before: the cost of a thread must not grow with the threads made earlier.
#include "harness.h"
#include "thread_batches.h"

namespace {

constexpr std::uint64_t EARLIER_THREADS = 2000;
constexpr std::uint64_t EARLIER_BATCH = 500;

void setup() { bench_create_join_batches(EARLIER_THREADS, EARLIER_BATCH); }

std::uint64_t run(std::uint64_t iterations) { return bench_create_join_one_by_one(iterations); }

}  // namespace

const bench_workload workload = {"create_join_after_2000", "create+join after 2000 threads", setup,
                                 run, nullptr};
