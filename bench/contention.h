// Several threads contending for one mutex around a tiny critical section;
// the figure is the time per critical section of the whole group
// (throughput).  One workload file per thread count, for the curve.
#pragma once

#include "bench_threads.h"
#include "harness.h"

template <int THREADS>
struct contention {
  static inline pthread_mutex_t mutex;
  static inline std::uint64_t counter;  // guarded by mutex

  static void setup() { pthread_mutex_init(&mutex, nullptr); }

  static std::uint64_t run(std::uint64_t iterations) {
    const std::uint64_t per_thread = iterations / THREADS + 1;
    bench_on_threads(THREADS, [per_thread](int) {
      for (std::uint64_t i = 0; i < per_thread; ++i) {
        pthread_mutex_lock(&mutex);
        ++counter;
        pthread_mutex_unlock(&mutex);
      }
    });
    return per_thread * THREADS;
  }

  static void teardown() { pthread_mutex_destroy(&mutex); }
};
