// The wake-up latency of select with random arrival times: the writer
// pauses at random (select_rounds.h), notes the time and writes one byte;
// the reader, waiting in select, notes the time select returns.  One
// operation is one such wake-up; the workloads print a percentile of the
// latencies of a run, from the write to select's return, in nanoseconds.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_threads.h"
#include "select_rounds.h"

inline std::atomic<std::int64_t> select_written_at_ns{0};
// The latencies of the last run, one per wake-up.
inline std::vector<std::int64_t> select_latencies_ns;

inline std::int64_t select_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::uint64_t select_latency_rounds(std::uint64_t iterations) {
  select_latencies_ns.clear();
  select_latencies_ns.reserve(iterations);
  select_round_hooks hooks;
  // The byte is written after the time is noted, and select returns only
  // once it is there: the socket orders the two looks at the clock.
  hooks.before_write = [] { select_written_at_ns.store(select_clock_ns()); };
  hooks.after_select = [] {
    select_latencies_ns.push_back(select_clock_ns() - select_written_at_ns.load());
  };
  return select_rounds(iterations, RANDOM_PAUSE, hooks);
}

// The nearest-rank percentile of the last run's latencies: the smallest
// latency that at least `percent` of them do not exceed.
inline double select_latency_percentile(double percent) {
  std::vector<std::int64_t> sorted = select_latencies_ns;
  if (sorted.empty()) return 0;
  const auto rank =
      static_cast<std::size_t>(std::ceil(percent / 100 * static_cast<double>(sorted.size())));
  const std::size_t index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                   sorted.end());
  return static_cast<double>(sorted[index]);
}
