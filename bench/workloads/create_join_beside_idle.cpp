// Batches of 100 threads created and joined while 8 other threads sleep in
// a wait: the reference for create_join_beside_busy.
#include "harness.h"
#include "thread_batches.h"

namespace {

constexpr int IDLE_THREADS = 8;
constexpr std::uint64_t BATCH = 100;
pthread_mutex_t gate;
pthread_t idle[IDLE_THREADS];

void* wait_at_gate(void*) {
  pthread_mutex_lock(&gate);
  // Hands the gate on, so the single unlock in teardown releases all eight in turn.
  pthread_mutex_unlock(&gate);
  return nullptr;
}

void setup() {
  pthread_mutex_init(&gate, nullptr);
  // Taken before the threads exist, so each one blocks instead of returning at once.
  pthread_mutex_lock(&gate);
  for (pthread_t& thread : idle) pthread_create(&thread, nullptr, wait_at_gate, nullptr);
}

std::uint64_t run(std::uint64_t iterations) {
  // Rounds up to whole batches: 1001 iterations make 1100 threads.
  return bench_create_join_batches((iterations + BATCH - 1) / BATCH * BATCH, BATCH);
}

void teardown() {
  // Must come before the joins, which would otherwise never return, and on the thread that ran
  // setup, the mutex's owner.
  pthread_mutex_unlock(&gate);
  for (pthread_t thread : idle) pthread_join(thread, nullptr);
  pthread_mutex_destroy(&gate);
}

}  // namespace

const bench_workload workload = {"create_join_beside_idle", "thread of a 100-batch, 8 waiting",
                                 setup, run, teardown};
