// Host threads only: this unit never sees tarnwell.h.
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "host_threads_unit.h"

long host_random_first_value() {
  // The fixed seed makes the first value repeatable.
  srandom(1);
  return random();
}

bool host_threads_count_to(int total) {
  std::mutex m;
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The total must be a multiple of four: 1000 gives 4 * 250, while 10 would count only 4 * 2
      // = 8.
      for (int i = 0; i < total / 4; ++i) {
        std::lock_guard<std::mutex> guard(m);
        ++count;
      }
    });
  for (auto& t : threads) t.join();
  return count == total;
}
