// A C++ program whose other translation unit uses std::thread and
// std::mutex (host threads), while this one uses TARNWELL, with libstdc++'s
// thread headers included after tarnwell.h.
#include <tarnwell.h>

#include <iostream>
#include <mutex>
#include <thread>

#include "host_threads_unit.h"

static_assert(SIGUSR1 == 16);

int main() {
  // The host's generator in the other unit, TARNWELL's here.
  if (host_random_first_value() == 2078917053L) {
    std::cerr << "the host unit reached TARNWELL's random\n";
    return 1;
  }
  if (random() != 2078917053L) {
    std::cerr << "random() is not TARNWELL's\n";
    return 1;
  }
  if (!host_threads_count_to(1000)) {
    std::cerr << "std::thread and std::mutex failed beside TARNWELL\n";
    return 1;
  }
  // libstdc++'s inline locking, parsed after tarnwell.h, still uses the
  // host's mutex: this must not throw.
  std::mutex m;
  { std::lock_guard<std::mutex> guard(m); }
  pthread_mutex_t mine;
  if (pthread_mutex_init(&mine, nullptr) != 0 || pthread_mutex_lock(&mine) != 0 ||
      pthread_mutex_unlock(&mine) != 0)
    return 1;
  std::cout << "ok\n";
  return 0;
}
