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
#include "library_threads.h"

namespace kill_test {

using test_support::join;
using test_support::start_thread;
using test_support::wait_for_state;
using test_support::wait_until;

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
