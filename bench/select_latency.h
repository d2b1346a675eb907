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

inline void select_latency_waiter(std::uint64_t rounds) {
  char byte = 0;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(select_data[0], &readable);
    if (select(select_data[0] + 1, &readable, nullptr, nullptr, nullptr) != 1) std::abort();
    // The byte was written after the time was noted, and read here before
    // the time is taken: the socket orders the two.
    select_latencies_ns.push_back(select_clock_ns() - select_written_at_ns.load());
    if (read(select_data[0], &byte, 1) != 1 || write(select_ack[0], &byte, 1) != 1) std::abort();
  }
}

inline void select_latency_writer(std::uint64_t rounds) {
  select_pauses pauses(RANDOM_PAUSE);
  char byte = 'x';
  for (std::uint64_t i = 0; i < rounds; ++i) {
    pauses.sleep();
    select_written_at_ns.store(select_clock_ns());
    if (write(select_data[1], &byte, 1) != 1 || read(select_ack[1], &byte, 1) != 1) std::abort();
  }
}

inline std::uint64_t select_latency_rounds(std::uint64_t iterations) {
  select_latencies_ns.clear();
  select_latencies_ns.reserve(iterations);
  bench_on_threads(2, [iterations](int index) {
    if (index == 0) {
      select_latency_waiter(iterations);
    } else {
      select_latency_writer(iterations);
    }
  });
  return iterations;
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
