// Threads started directly through the C runtime, bypassing pthread_create:
// the library meets them only when they call into it.
//
// The thread is started in crt_thread.cpp, so that this header brings no
// platform header along: tarnwell.h maps names such as signal and raise
// that platform/crt.h declares, and a test unit may include this header on
// either side of it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "eventually.h"

namespace test_support {

class crt_thread {
 public:
  // Starts body on a new C-runtime thread; body may end the thread with
  // pthread_exit.
  explicit crt_thread(std::function<void()> body);
  crt_thread(const crt_thread&) = delete;
  crt_thread& operator=(const crt_thread&) = delete;
  // Gives a thread still running (a test that failed part-way) a bounded
  // time to finish, so that it does not outlive its body.
  ~crt_thread();

  bool started() const { return started_; }
  // True once body has returned (never, when body ended with pthread_exit).
  bool finished() const { return state_->finished.load(std::memory_order_acquire); }
  // Bounded wait for body to return.
  bool join(std::chrono::steady_clock::duration limit = WAIT_LIMIT);
  // Waits for the OS/2 thread itself to end, however it ended.
  void wait();

 private:
  // What the thread runs, owned by this object and by the thread alike: the
  // thread lets go only as its trampoline's frame goes, by return or by the
  // unwinding of pthread_exit, so the body outlives the last instruction
  // that runs it even when the object is gone first (a test that failed, or
  // a thread that the system shows ended while its frames still unwind).
  struct shared_state {
    std::function<void()> body;
    std::atomic<bool> finished{false};
  };

  static void trampoline(void* argument);
  bool thread_ended();

  std::shared_ptr<shared_state> state_;
  bool started_ = false;
  bool ended_ = false;  // wait() saw the thread end
  int tid_ = -1;
};

}  // namespace test_support
