// One thread broadcasts a new generation to eight waiters and waits until
// all eight have seen it; one operation is that whole round.
#include "bench_threads.h"
#include "harness.h"

namespace {

constexpr int WAITERS = 8;
pthread_mutex_t mutex;
pthread_cond_t news;
pthread_cond_t all_seen;
// Guarded by mutex.
std::uint64_t generation;
int seen;
bool stop;

void setup() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&news, nullptr);
  pthread_cond_init(&all_seen, nullptr);
}

void wait_until_all_seen() {
  while (seen < WAITERS) pthread_cond_wait(&all_seen, &mutex);
}

void broadcaster(std::uint64_t iterations) {
  pthread_mutex_lock(&mutex);
  for (std::uint64_t i = 0; i < iterations; ++i) {
    // Every waiter has seen the last generation before the next one goes
    // out, so each round wakes all eight from their wait.
    wait_until_all_seen();
    seen = 0;
    ++generation;
    pthread_cond_broadcast(&news);
  }
  wait_until_all_seen();
  stop = true;
  pthread_cond_broadcast(&news);
  pthread_mutex_unlock(&mutex);
}

void waiter() {
  pthread_mutex_lock(&mutex);
  // From 0, not from what generation holds by now: a waiter that starts
  // late must still count the generation that went out before it came.
  std::uint64_t known = 0;
  for (;;) {
    while (generation == known && !stop) pthread_cond_wait(&news, &mutex);
    if (stop) break;
    known = generation;
    if (++seen == WAITERS) pthread_cond_signal(&all_seen);
  }
  pthread_mutex_unlock(&mutex);
}

std::uint64_t run(std::uint64_t iterations) {
  generation = 0;
  seen = WAITERS;
  stop = false;
  bench_on_threads(WAITERS + 1, [iterations](int index) {
    if (index == 0) {
      broadcaster(iterations);
    } else {
      waiter();
    }
  });
  return iterations;
}

void teardown() {
  pthread_cond_destroy(&all_seen);
  pthread_cond_destroy(&news);
  pthread_mutex_destroy(&mutex);
}

}  // namespace

const bench_workload workload = {"cond_broadcast", "broadcast seen by 8 waiters", setup, run,
                                 teardown};
