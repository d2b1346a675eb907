// Helpers for the thread-creation workloads.
#pragma once

#include <algorithm>
#include <vector>

#include "bench_threads.h"

inline void* bench_returns_at_once(void* argument) { return argument; }

// Creates `count` threads that return at once, `batch` alive at a time, and
// joins them all; answers how many were made.
inline std::uint64_t bench_create_join_batches(std::uint64_t count, std::uint64_t batch) {
  std::vector<pthread_t> threads(batch);
  std::uint64_t done = 0;
  while (done < count) {
    const std::uint64_t wanted = std::min(batch, count - done);
    std::uint64_t made = 0;
    for (; made < wanted; ++made) {
      if (pthread_create(&threads[made], nullptr, bench_returns_at_once, nullptr) != 0) break;
    }
    for (std::uint64_t j = 0; j < made; ++j) pthread_join(threads[j], nullptr);
    done += made;
    if (made < wanted) break;
  }
  return done;
}

// One create+join after another; answers how many were done.
inline std::uint64_t bench_create_join_one_by_one(std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, bench_returns_at_once, nullptr) != 0) return i;
    pthread_join(thread, nullptr);
  }
  return count;
}
