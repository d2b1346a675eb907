// As select_wakeup_random_median, the 90th percentile: nine wake-ups in ten
// take at most this long, from the write to select's return, in
// nanoseconds.
#include "bench_threads.h"
#include "harness.h"
#include "select_latency.h"

namespace {

double p90_ns() { return select_latency_percentile(90); }

}  // namespace

const bench_workload workload = {"select_wakeup_random_p90",
                                 "wake-up latency, 90th percentile",
                                 select_setup,
                                 select_latency_rounds,
                                 select_teardown,
                                 p90_ns};
