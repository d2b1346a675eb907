// The bench harness.  A workload is one source file under workloads/ that
// defines `bench_workload`; the build compiles it twice, once against
// TARNWELL and once against the host's pthreads, and the runner prints both
// timings side by side.
#pragma once

#include <cstdint>

struct bench_workload {
  const char* name;
  // What one operation is, for the report ("lock+unlock pair", ...).
  const char* operation;
  // Optional; run once before the timed rounds.
  void (*setup)();
  // Performs `iterations` operations (or near enough) and answers how many
  // it did.  Called repeatedly with growing counts while calibrating.
  std::uint64_t (*run)(std::uint64_t iterations);
  // Optional; run once after the timed rounds.
  void (*teardown)();
  // Optional; for a workload that times each operation itself, where the
  // round's time per operation would blur what is measured with the waits
  // around it (a wake-up latency): answers the figure of the last run, in
  // nanoseconds, which the program prints in place of the time per
  // operation.
  double (*measured_ns)() = nullptr;
};

// Each workload file defines exactly one of these.
extern const bench_workload workload;
