// select's wake-up latency for bytes that arrive at random times: the
// median, over a run, of the time from the write to select's return
// (select_latency.h).  The figure printed is that latency, in nanoseconds.
#include "bench_threads.h"
#include "harness.h"
#include "select_latency.h"

namespace {

double median_ns() { return select_latency_percentile(50); }

}  // namespace

const bench_workload workload = {
    "select_wakeup_random_median", "wake-up latency, median", select_setup,
    select_latency_rounds,         select_teardown,           median_ns};
