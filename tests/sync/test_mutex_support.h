// Threads for the thread-core tests, started straight through the C
// runtime and adopted on their first library call, plus bounded waits so
// that no test can hang.  The C runtime's header cannot share a unit with
// tarnwell.h (both name the signals), so the starting lives in its own unit.
#pragma once

#include <functional>

namespace test_support {

// Polls until the condition holds or five seconds have gone by.
bool eventually(const std::function<bool()>& condition);

struct crt_thread {
  std::function<void()> body;
  int tid = -1;

  // Starts body on a new C-runtime thread; body may end it with
  // pthread_exit.  The object must outlive the thread.
  explicit crt_thread(std::function<void()> run);
  // Waits for the OS/2 thread to end.
  void wait();
};

}  // namespace test_support
