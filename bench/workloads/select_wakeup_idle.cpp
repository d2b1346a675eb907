// As select_wakeup, but the writer first sleeps a while, so the byte arrives
// while select has been waiting.  The pauses are random, 0.2 to 2.2 ms, 1.2
// on average (select_rounds.h says why they are drawn at random), and the
// same in both builds: the difference of the two timings is the extra
// wake-up latency, on average over where the byte arrives.
#include "bench_threads.h"
#include "harness.h"
#include "select_rounds.h"

namespace {

std::uint64_t run(std::uint64_t iterations) { return select_rounds(iterations, RANDOM_PAUSE); }

}  // namespace

const bench_workload workload = {"select_wakeup_idle", "random pause, write, wake-up, ack",
                                 select_setup, run, select_teardown};
