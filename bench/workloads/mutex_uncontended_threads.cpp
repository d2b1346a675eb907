// Lock+unlock pairs of a fast mutex that no other thread wants, in a process
// where other threads exist: a library may take a shorter path while its
// process has a single thread, and this workload shows the path without it.
#include "bench_threads.h"
#include "harness.h"

namespace {

constexpr int IDLE_THREADS = 3;
pthread_mutex_t mutex;
pthread_mutex_t idle_gate;
pthread_t idle[IDLE_THREADS];

// Blocks until teardown lets it go.
void* wait_at_gate(void*) {
  pthread_mutex_lock(&idle_gate);
  pthread_mutex_unlock(&idle_gate);
  return nullptr;
}

void setup() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_mutex_init(&idle_gate, nullptr);
  pthread_mutex_lock(&idle_gate);
  for (pthread_t& thread : idle) pthread_create(&thread, nullptr, wait_at_gate, nullptr);
}

std::uint64_t run(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
  return iterations;
}

void teardown() {
  pthread_mutex_unlock(&idle_gate);
  for (pthread_t thread : idle) pthread_join(thread, nullptr);
  pthread_mutex_destroy(&idle_gate);
  pthread_mutex_destroy(&mutex);
}

}  // namespace

const bench_workload workload = {"mutex_uncontended_threads", "lock+unlock pair (4 threads live)",
                                 setup, run, teardown};
