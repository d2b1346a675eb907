// Batches of 100 threads created and joined while 8 other threads compute
// without pause: whatever thread creation does to the threads already
// running shows here, next to create_join_beside_idle.
#include <atomic>

#include "harness.h"
#include "thread_batches.h"

namespace {

constexpr int BUSY_THREADS = 8;
constexpr std::uint64_t BATCH = 100;
std::atomic<bool> stop{false};
std::atomic<std::uint64_t> work{0};
pthread_t busy[BUSY_THREADS];

void* compute(void*) {
  std::uint64_t local = 0;
  while (!stop.load(std::memory_order_relaxed)) local = local * 6364136223846793005u + 1;
  work.fetch_add(local, std::memory_order_relaxed);
  return nullptr;
}

void setup() {
  for (pthread_t& thread : busy) pthread_create(&thread, nullptr, compute, nullptr);
}

std::uint64_t run(std::uint64_t iterations) {
  return bench_create_join_batches((iterations + BATCH - 1) / BATCH * BATCH, BATCH);
}

void teardown() {
  stop.store(true);
  for (pthread_t thread : busy) pthread_join(thread, nullptr);
}

}  // namespace

const bench_workload workload = {"create_join_beside_busy", "thread of a 100-batch, 8 computing",
                                 setup, run, teardown};
