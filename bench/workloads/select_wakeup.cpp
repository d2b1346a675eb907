// A byte arrives on a socket that another thread waits for in select; one
// operation is the round trip: the write, select's wake-up, the read, and
// the acknowledgement back.  The writer writes as soon as the last round is
// acknowledged, so the byte often arrives as the select begins.
#include "bench_threads.h"
#include "harness.h"
#include "select_rounds.h"

namespace {

std::uint64_t run(std::uint64_t iterations) { return select_rounds(iterations, NO_PAUSE); }

}  // namespace

const bench_workload workload = {"select_wakeup", "write, select wake-up, ack", select_setup, run,
                                 select_teardown};
