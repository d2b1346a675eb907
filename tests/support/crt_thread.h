// Threads started directly through the C runtime, bypassing pthread_create:
// the library meets them only when they call into it.
#pragma once

#include <platform/crt.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace test_support {

// Waits up to `limit` for a condition; false when it did not come true.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class crt_thread {
 public:
  explicit crt_thread(std::function<void()> body) : body_(std::move(body)) {
    started_ = crt::begin_thread(&crt_thread::trampoline, nullptr, STACK_SIZE, this) != -1;
  }
  crt_thread(const crt_thread&) = delete;
  crt_thread& operator=(const crt_thread&) = delete;
  // Gives a thread still running (a test that failed part-way) a bounded
  // time to finish, so that it does not outlive its body.
  ~crt_thread() {
    if (started_ && !finished()) wait_until([this] { return finished(); });
  }

  bool started() const { return started_; }
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  bool join(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return started_ && wait_until([this] { return finished(); }, limit);
  }

 private:
  static constexpr unsigned STACK_SIZE = 256 * 1024;
  static void trampoline(void* argument) {
    auto* self = static_cast<crt_thread*>(argument);
    self->body_();
    self->finished_.store(true, std::memory_order_release);
  }

  std::function<void()> body_;
  std::atomic<bool> finished_{false};
  bool started_ = false;
};

}  // namespace test_support
