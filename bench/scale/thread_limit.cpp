// How many threads one process reaches: makes idle threads with the default
// attributes until a creation fails or the count given as the argument is
// reached, then releases and joins them all.  Prints "threads_reached <n>",
// and the mappings the process had then; the reason creation stopped goes
// to standard error.  Built against each library (bench_thread_limit_host,
// bench_thread_limit_tarnwell); run_thread_limit puts the two side by side.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_threads.h"

namespace {

pthread_mutex_t lock;
pthread_cond_t released_condition;
bool released = false;

void* wait_until_released(void*) {
  pthread_mutex_lock(&lock);
  while (!released) pthread_cond_wait(&released_condition, &lock);
  pthread_mutex_unlock(&lock);
  return nullptr;
}

long mappings() {
  std::ifstream maps("/proc/self/maps");
  long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int most = argc > 1 ? std::atoi(argv[1]) : 30000;
  if (most < 1) return 2;
  pthread_mutex_init(&lock, nullptr);
  pthread_cond_init(&released_condition, nullptr);
  std::vector<pthread_t> threads;
  threads.reserve(static_cast<std::size_t>(most));
  while (static_cast<int>(threads.size()) < most) {
    pthread_t thread;
    const int failure = pthread_create(&thread, nullptr, wait_until_released, nullptr);
    if (failure != 0) {
      // TARNWELL answers -1 with errno set, the host the error number.
      const int reason = failure == -1 ? errno : failure;
      std::fprintf(stderr, "creation failed at thread %zu: %s\n", threads.size() + 1,
                   std::strerror(reason));
      break;
    }
    threads.push_back(thread);
  }
  const long mappings_then = mappings();
  pthread_mutex_lock(&lock);
  released = true;
  pthread_cond_broadcast(&released_condition);
  pthread_mutex_unlock(&lock);
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  std::printf("threads_reached %zu\n", threads.size());
  std::printf("mappings_then %ld\n", mappings_then);
  return 0;
}
