// Few processors make the windows between a waiter's look and its sleep
// wide: a test of a blocking call under load runs itself, and every thread
// it makes afterwards, on at most two.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>

namespace test_support {

inline void run_on_two_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  int chosen = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++chosen;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
}

}  // namespace test_support
