// The threads library under test, chosen at compile time: the same workload
// text calls TARNWELL (BENCH_TARNWELL defined) or the host's pthreads.
// Both export pthread_mutex_lock, so the two builds are separate programs.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#if defined(BENCH_TARNWELL)
#include <tarnwell.h>
#else
#include <pthread.h>
#endif

// What the two libraries spell differently.
inline int bench_recursive_mutex_init(pthread_mutex_t* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
#if defined(BENCH_TARNWELL)
  pthread_mutexattr_setkind_np(&a, MUTEX_KIND_RECURSIVE);
#else
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
#endif
  const int result = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return result;
}

// Runs body(thread_index) on `count` host threads at once and waits for all
// of them.  Host threads serve both builds: TARNWELL adopts each one on its
// first call, and thread creation is not what is measured.
template <typename Body>
void bench_on_threads(int count, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&go, &body, i] {
      while (!go.load(std::memory_order_acquire)) {
      }
      body(i);
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();
}
