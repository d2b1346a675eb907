// As select_wakeup, but the writer first sleeps 2 ms, so the byte arrives
// while select has been waiting for a while.  The 2 ms are the same in both
// builds: the difference of the two timings is the extra wake-up latency.
#include "bench_threads.h"
#include "harness.h"
#include "select_rounds.h"

namespace {

constexpr int WRITER_PAUSE_US = 2000;

std::uint64_t run(std::uint64_t iterations) { return select_rounds(iterations, WRITER_PAUSE_US); }

}  // namespace

const bench_workload workload = {"select_wakeup_idle", "2 ms pause, write, wake-up, ack",
                                 select_setup, run, select_teardown};
