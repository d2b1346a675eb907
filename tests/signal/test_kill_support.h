// Helpers shared by the signal-call, pthread_kill, suspension and stress
// tests: threads made with pthread_create from any callable, bounded waits,
// and handlers that record where they ran.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"

namespace kill_test {

// The signal tests watch thread states that some threads pass through
// quickly, so they look more often than the default.
template <typename Predicate>
bool wait_until(Predicate predicate) {
  return test_support::eventually(predicate, test_support::WAIT_LIMIT, test_support::QUICK_POLL);
}

inline bool wait_for_state(pthread_t thread, std::uint32_t state) {
  return wait_until([&] { return thread->state.load() == state; });
}

// A thread made with pthread_create that runs `body`.
inline pthread_t start_thread(std::function<void()> body) {
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread = nullptr;
  const int result = pthread_create(
      &thread, nullptr,
      [](void* argument) -> void* {
        auto* function = static_cast<std::function<void()>*>(argument);
        (*function)();
        delete function;
        return nullptr;
      },
      owned);
  EXPECT_EQ(result, 0);
  return thread;
}

// Joins only a thread that has ended, so that a thread left waiting by a lost
// wake-up fails the test instead of hanging it.
inline void join(pthread_t thread) {
  if (!wait_for_state(thread, tarnwell::THREAD_DEAD)) {
    ADD_FAILURE() << "the thread did not end; its state is " << thread->state.load();
    return;
  }
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

// Wakes `sleeper` from a library wait that nothing else would end, should
// the test's own wake-up be lost: the test then fails instead of hanging.
class watchdog {
 public:
  explicit watchdog(pthread_t sleeper)
      : thread_(start_thread([this, sleeper] {
          if (wait_until([this] { return done_.load(); })) return;
          fired_ = true;
          while (!done_) {
            pthread_kill(sleeper, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        })) {}
  ~watchdog() {
    done_ = true;
    join(thread_);
  }
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  pthread_t thread_;
};

// What handlers saw: how often each signal ran and on which thread it ran
// last.
struct handler_log {
  std::atomic<int> runs[NSIG]{};
  std::atomic<pthread_t> last_thread[NSIG]{};
  std::atomic<int> inside_must_complete{0};
};
inline handler_log handlers;

inline void recording_handler(int sig) {
  pthread_t me = pthread_self();
  if (me->must_complete_nesting.load() != 0) handlers.inside_must_complete.fetch_add(1);
  handlers.last_thread[sig].store(me);
  handlers.runs[sig].fetch_add(1);
}

inline signal_action catching(tw_signal_handler handler, tw_sigset_t mask = 0, uint32_t flags = 0) {
  return signal_action{handler, mask, flags};
}

constexpr tw_sigset_t bit(int sig) { return 1u << (sig - 1); }

inline tw_sigset_t blocked_now() {
  tw_sigset_t old = 0;
  EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &old), 0);
  return old;
}

inline tw_sigset_t pending_blocked_now() {
  tw_sigset_t set = 0;
  EXPECT_EQ(_sigpending(&set), 0);
  return set;
}

}  // namespace kill_test
