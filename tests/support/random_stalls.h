// Stalls one thread at random instructions, as the scheduler of a busy
// machine does: a host signal that the platform leaves alone, whose handler
// sleeps a while, sent to the thread at random moments.  A window of a few
// instructions between two looks of a signal sender then lasts long enough
// now and again for its target to move on, which an idle test machine
// almost never shows.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace test_support {

class random_stalls {
 public:
  // Stalls the calling thread for `stall` at random moments up to `gap`
  // apart, until destroyed.
  random_stalls(std::chrono::microseconds stall, std::chrono::microseconds gap);
  ~random_stalls();
  random_stalls(const random_stalls&) = delete;
  random_stalls& operator=(const random_stalls&) = delete;

 private:
  void stall_at_random();

  int target_;
  std::chrono::microseconds gap_;
  std::atomic<bool> stopping_{false};
  std::thread staller_;
};

}  // namespace test_support
