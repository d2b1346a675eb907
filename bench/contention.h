// Several threads contending for one mutex around a tiny critical section;
// the figure is the time per critical section of the whole group
// (throughput).  One workload file per thread count, for the curve.
#pragma once

#include "bench_threads.h"
#include "harness.h"

// APART puts the guarded counter on a cache line of its own, away from the
// mutex variable.  Without it the counter sits beside the variable, as
// guarded data usually does; with it the figure shows the lock alone.  The
// two differ for TARNWELL, whose pthread_mutex_t is a handle that every
// attempt reads, where the host's is the lock word itself.
template <int THREADS, bool APART = false>
struct contention {
  struct alignas(APART ? 64 : alignof(std::uint64_t)) guarded_counter {
    std::uint64_t value;
  };
  static inline pthread_mutex_t mutex;
  static inline guarded_counter counter;  // guarded by mutex

  static void setup() { pthread_mutex_init(&mutex, nullptr); }

  static std::uint64_t run(std::uint64_t iterations) {
    const std::uint64_t per_thread = iterations / THREADS + 1;
    bench_on_threads(THREADS, [per_thread](int) {
      for (std::uint64_t i = 0; i < per_thread; ++i) {
        pthread_mutex_lock(&mutex);
        ++counter.value;
        pthread_mutex_unlock(&mutex);
      }
    });
    return per_thread * THREADS;
  }

  static void teardown() { pthread_mutex_destroy(&mutex); }
};
