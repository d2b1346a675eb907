// Two threads hand a turn back and forth through two condition variables
// under one mutex; one operation is a full round trip (A to B and back).
#include "bench_threads.h"
#include "harness.h"

namespace {

pthread_mutex_t mutex;
pthread_cond_t to_b;
pthread_cond_t to_a;
int turn;  // guarded by mutex: 0 A's, 1 B's

void setup() {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&to_b, nullptr);
  pthread_cond_init(&to_a, nullptr);
}

std::uint64_t run(std::uint64_t iterations) {
  turn = 0;
  bench_on_threads(2, [iterations](int side) {
    const int mine = side;
    const int theirs = 1 - side;
    pthread_cond_t* wake_them = side == 0 ? &to_b : &to_a;
    pthread_cond_t* my_cond = side == 0 ? &to_a : &to_b;
    pthread_mutex_lock(&mutex);
    for (std::uint64_t i = 0; i < iterations; ++i) {
      while (turn != mine) pthread_cond_wait(my_cond, &mutex);
      turn = theirs;
      pthread_cond_signal(wake_them);
    }
    pthread_mutex_unlock(&mutex);
  });
  return iterations;
}

void teardown() {
  pthread_cond_destroy(&to_a);
  pthread_cond_destroy(&to_b);
  pthread_mutex_destroy(&mutex);
}

}  // namespace

const bench_workload workload = {"cond_pingpong", "round trip between two threads", setup, run,
                                 teardown};
