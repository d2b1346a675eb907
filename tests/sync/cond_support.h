// What the condition tests share: bounded waits, deadlines, threads that
// can be given up on, a fixture with one condition and one mutex, and a
// wait hook that holds chosen waiters between their unlock and their wait.
#pragma once

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include <tarnwell.h>

#include <platform/faults.h>
#include <platform/inspect.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "eventually.h"
#include "sync/cond_record.h"

namespace cond_test {

using test_support::WAIT_LIMIT;
constexpr int FAST_MUTEX_HELD_BY_CALLER = 16;  // trylock's answer to its holder

template <typename Predicate>
bool wait_until(Predicate predicate) {
  return test_support::eventually(predicate, WAIT_LIMIT, test_support::QUICK_POLL);
}

// Like wait_until, but yields instead of sleeping, so that the caller acts
// the moment the predicate holds.
template <typename Predicate>
bool spin_until(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline timespec from_now(std::int64_t milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::int64_t total_us = now.tv_usec + milliseconds * 1000;
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(now.tv_sec + total_us / 1000000);
  deadline.tv_nsec = static_cast<long>((total_us % 1000000) * 1000);
  if (deadline.tv_nsec < 0) {
    deadline.tv_nsec += 1000000000;
    deadline.tv_sec -= 1;
  }
  return deadline;
}

// A thread made with pthread_create that runs a body and says when it is
// done, so that the test can give up on it instead of joining for ever.
struct worker {
  std::function<int()> body;
  std::atomic<bool> done{false};
  int result = -2;
  pthread_t thread = nullptr;

  static void* run(void* argument) {
    auto* self = static_cast<worker*>(argument);
    self->result = self->body();
    self->done.store(true);
    return nullptr;
  }
  void start(std::function<int()> work) {
    body = std::move(work);
    ASSERT_EQ(pthread_create(&thread, nullptr, run, this), 0);
  }
  // True when the thread finished within the limit (and has been joined).
  bool finish() {
    if (!wait_until([&] { return done.load(); })) return false;
    return pthread_join(thread, nullptr) == 0;
  }
  // True once the thread sleeps on its wake-up semaphore.
  bool asleep_in_wait() const {
    if (thread == nullptr) return false;
    // Read whole: the thread stores it as it makes it.
    const os2::HEV wakeup =
        std::atomic_ref<os2::HEV>(thread->cond_wakeup).load(std::memory_order_relaxed);
    return wakeup != 0 && platform::inspect::semaphore_waiters(wakeup) == 1;
  }
};

// Stands in for the semaphore wait of event_wait_hook: a thread marked late
// is held at a gate after the condition counted it and let its mutex go,
// before it reaches the semaphore.
inline thread_local bool late_to_the_semaphore = false;
inline std::atomic<int> held_at_gate{0};
inline std::atomic<bool> gate_open{false};

inline std::uint32_t gated_wait(std::uint32_t handle, std::uint32_t timeout_ms) {
  if (late_to_the_semaphore) {
    late_to_the_semaphore = false;
    held_at_gate.fetch_add(1);
    wait_until([] { return gate_open.load(); });
  }
  return os2::DosWaitEventSem(handle, timeout_ms);
}

inline void install_gate() {
  held_at_gate = 0;
  gate_open = false;
  pthread_setfuncs(nullptr, &gated_wait);
}

class Cond : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pthread_cond_init(&cond_, nullptr), 0);
    ASSERT_EQ(pthread_mutex_init(&mutex_, nullptr), 0);
  }
  void TearDown() override {
    pthread_setfuncs(nullptr, nullptr);
    if (cond_ != nullptr) pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
    platform::faults::reset();
  }
  // True when the caller holds mutex_ (a fast mutex tells its holder so).
  bool caller_holds_mutex() { return pthread_mutex_trylock(&mutex_) == FAST_MUTEX_HELD_BY_CALLER; }
  bool nobody_waits() { return cond_->waiters.load() == 0 && cond_->oldest == nullptr; }
  // True when every worker ended by itself.  One still waiting after the
  // limit is signalled out, so that the test ends either way.
  template <std::size_t N>
  bool finish_all(worker (&workers)[N]) {
    bool by_themselves = true;
    for (worker& w : workers) {
      if (w.finish()) continue;
      by_themselves = false;
      spin_until([&] {
        pthread_cond_broadcast(&cond_);
        return w.done.load();
      });
      w.finish();
    }
    return by_themselves;
  }
  bool wait_for_waiters(int count) {
    return wait_until([&] { return cond_->waiters.load() == count; });
  }

  pthread_cond_t cond_ = nullptr;
  pthread_mutex_t mutex_ = nullptr;
};

}  // namespace cond_test
