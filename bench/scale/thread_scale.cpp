// The costs that grow with the number of threads a process has: prints
// one line per measure, "<name> <value>", for a process with the number of
// idle threads given as the argument.  Built against each library
// (bench_thread_scale_host, bench_thread_scale_tarnwell); run_scale puts
// the two side by side.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_threads.h"

#if !defined(BENCH_TARNWELL)
#include <signal.h>
#endif

namespace {

constexpr int LOOKUPS = 2000;
constexpr int OLDEST_JOINS = 20;

// Threads that wait, each on a condition of its own, until released one
// by one: releasing one wakes nobody else.
struct idle_threads {
  pthread_mutex_t lock;
  std::vector<pthread_cond_t> conditions;
  std::vector<char> released;
  std::vector<pthread_t> threads;
  std::vector<int> indices;
};

idle_threads pool;

void* wait_until_released(void* argument) {
  const int index = *static_cast<int*>(argument);
  pthread_mutex_lock(&pool.lock);
  while (pool.released[static_cast<std::size_t>(index)] == 0) {
    pthread_cond_wait(&pool.conditions[static_cast<std::size_t>(index)], &pool.lock);
  }
  pthread_mutex_unlock(&pool.lock);
  return nullptr;
}

void release(int index) {
  pthread_mutex_lock(&pool.lock);
  pool.released[static_cast<std::size_t>(index)] = 1;
  pthread_cond_signal(&pool.conditions[static_cast<std::size_t>(index)]);
  pthread_mutex_unlock(&pool.lock);
}

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

long mappings() {
  std::ifstream maps("/proc/self/maps");
  long count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

bool start_pool(int count) {
  pthread_mutex_init(&pool.lock, nullptr);
  pool.conditions.resize(static_cast<std::size_t>(count));
  for (pthread_cond_t& condition : pool.conditions) pthread_cond_init(&condition, nullptr);
  pool.released.assign(static_cast<std::size_t>(count), 0);
  pool.threads.assign(static_cast<std::size_t>(count), pthread_t{});
  pool.indices.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    pool.indices[static_cast<std::size_t>(i)] = i;
    if (pthread_create(&pool.threads[static_cast<std::size_t>(i)], nullptr, wait_until_released,
                       &pool.indices[static_cast<std::size_t>(i)]) != 0) {
      std::fprintf(stderr, "creation failed at thread %d\n", i);
      return false;
    }
  }
  return true;
}

template <typename Call>
double nanoseconds_per_call(Call call) {
  const double start = seconds_now();
  for (int i = 0; i < LOOKUPS; ++i) call();
  return (seconds_now() - start) * 1e9 / LOOKUPS;
}

void print(const char* name, double value) { std::printf("%s %.3f\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (count < OLDEST_JOINS + 1) return 2;
  (void)pthread_self();
  const long resident_before = resident_kb();
  const long mappings_before = mappings();
  if (!start_pool(count)) return 1;
  // Every thread waits before the process is measured.
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  print("resident_kb_per_thread",
        static_cast<double>(resident_kb() - resident_before) / static_cast<double>(count));
  print("mappings_per_thread",
        static_cast<double>(mappings() - mappings_before) / static_cast<double>(count));

  const pthread_t oldest = pool.threads.front();
  const pthread_t newest = pool.threads.back();
  print("kill_newest_ns", nanoseconds_per_call([&] { pthread_kill(newest, 0); }));
  print("kill_oldest_ns", nanoseconds_per_call([&] { pthread_kill(oldest, 0); }));
#if defined(BENCH_TARNWELL)
  print("suspend_resume_newest_ns", nanoseconds_per_call([&] {
          pthread_suspend_np(newest);
          pthread_resume_np(newest);
        }));
  print("suspend_resume_oldest_ns", nanoseconds_per_call([&] {
          pthread_suspend_np(oldest);
          pthread_resume_np(oldest);
        }));
#else
  print("suspend_resume_newest_ns", NAN);
  print("suspend_resume_oldest_ns", NAN);
#endif

  // The oldest one at a time: its release, its end and its join.
  double start = seconds_now();
  for (int i = 0; i < OLDEST_JOINS; ++i) {
    release(i);
    pthread_join(pool.threads[static_cast<std::size_t>(i)], nullptr);
  }
  print("release_join_oldest_us", (seconds_now() - start) * 1e6 / OLDEST_JOINS);

  // All the others released at once, then joined oldest first.
  start = seconds_now();
  for (int i = OLDEST_JOINS; i < count; ++i) release(i);
  for (int i = OLDEST_JOINS; i < count; ++i) {
    pthread_join(pool.threads[static_cast<std::size_t>(i)], nullptr);
  }
  print("join_all_us_per_thread", (seconds_now() - start) * 1e6 / (count - OLDEST_JOINS));
  return 0;
}
