// Two threads hand a turn back and forth on one mutex and one condition:
// set the turn, signal, wait while the turn is not yours.  The signaller
// waits on the very condition it has just signalled, the pattern that
// loses a wake-up when a later waiter can take a post made for an earlier
// one.  One operation is a full round trip (A to B and back).
#include "bench_threads.h"
#include "harness.h"

namespace {

pthread_mutex_t mutex;
pthread_cond_t turn_changed;
int turn;  // guarded by mutex: 0 A's, 1 B's

void setup() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&turn_changed, nullptr);
}

std::uint64_t run(std::uint64_t iterations) {
  turn = 0;
  bench_on_threads(2, [iterations](int side) {
    pthread_mutex_lock(&mutex);
    for (std::uint64_t i = 0; i < iterations; ++i) {
      while (turn != side) pthread_cond_wait(&turn_changed, &mutex);
      turn = 1 - side;
      pthread_cond_signal(&turn_changed);
    }
    pthread_mutex_unlock(&mutex);
  });
  return iterations;
}

void teardown() {
  pthread_cond_destroy(&turn_changed);
  pthread_mutex_destroy(&mutex);
}

}  // namespace

const bench_workload workload = {"cond_pingpong_one", "round trip on one condition", setup, run,
                                 teardown};
