// pthread_setspecific followed by pthread_getspecific of the same key.
#include "bench_threads.h"
#include "harness.h"

namespace {

pthread_key_t key;
int values[2];
volatile void* sink;

void setup() { pthread_key_create(&key, nullptr); }

// Alternates between two non-null values, so every set really stores.
std::uint64_t run(std::uint64_t iterations) {
  for (std::uint64_t i = 0; i < iterations; ++i) {
    pthread_setspecific(key, &values[i & 1]);
    sink = pthread_getspecific(key);
  }
  return iterations;
}

void teardown() {
  pthread_setspecific(key, nullptr);
  pthread_key_delete(key);
}

}  // namespace

const bench_workload workload = {"specific_pairs", "set+get pair", setup, run, teardown};
