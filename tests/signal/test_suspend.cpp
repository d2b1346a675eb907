// Suspension: stopping and restarting running threads, the caller itself,
// repeated suspensions, threads that wait inside a library call, and the
// refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "test_kill_support.h"

namespace {

using kill_test::wait_until;

constexpr auto SETTLE = std::chrono::milliseconds(50);

// A thread that counts as fast as it can, outside every library call,
// until told to stop.
struct spinner {
  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> stop{false};
  pthread_t thread = nullptr;

  static void* run(void* argument) {
    auto* self = static_cast<spinner*>(argument);
    while (!self->stop.load(std::memory_order_relaxed)) {
      self->count.fetch_add(1, std::memory_order_relaxed);
    }
    return nullptr;
  }
  void start() {
    ASSERT_EQ(pthread_create(&thread, nullptr, run, this), 0);
    ASSERT_TRUE(wait_until([&] { return count.load() > 0; }));
  }
  bool is_stopped() {
    const std::uint64_t before = count.load();
    std::this_thread::sleep_for(SETTLE);
    return count.load() == before;
  }
  bool advances() {
    const std::uint64_t before = count.load();
    return wait_until([&] { return count.load() > before; });
  }
  void finish() {
    stop.store(true);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
  }
};

TEST(Suspend, RunningThreadStopsShowsSuspendedAndRunsOnAfterResume) {
  spinner target;
  target.start();
  ASSERT_EQ(pthread_suspend_np(target.thread), 0);
  EXPECT_EQ(target.thread->state.load(), tarnwell::THREAD_SUSPENDED);
  EXPECT_STREQ(target.thread->state_file, "uthread_suspend");
  EXPECT_EQ(target.thread->state_line, 65);
  EXPECT_TRUE(target.is_stopped());

  ASSERT_EQ(pthread_resume_np(target.thread), 0);
  EXPECT_EQ(target.thread->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_STREQ(target.thread->state_file, "uthread_resume");
  EXPECT_EQ(target.thread->state_line, 58);
  EXPECT_TRUE(target.advances());
  target.finish();
}

// Suspension does not nest.
TEST(Suspend, TwiceThenResumedOnceRunsOn) {
  spinner target;
  target.start();
  ASSERT_EQ(pthread_suspend_np(target.thread), 0);
  ASSERT_EQ(pthread_suspend_np(target.thread), 0);
  EXPECT_TRUE(target.is_stopped());
  ASSERT_EQ(pthread_resume_np(target.thread), 0);
  EXPECT_TRUE(target.advances());
  target.finish();
}

std::atomic<int> self_suspended_returns{0};
void* suspend_self(void*) {
  const int result = pthread_suspend_np(pthread_self());
  self_suspended_returns.fetch_add(1);
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(result));
}

// The resumer acts as soon as it sees state 13, which the thread shows a
// moment before it has stopped: the resume must not be lost.
TEST(Suspend, CallerSuspendsItselfUntilAnotherThreadResumesIt) {
  constexpr int ROUNDS = 100;
  for (int round = 0; round < ROUNDS; ++round) {
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, nullptr, suspend_self, nullptr), 0);
    ASSERT_TRUE(wait_until([&] { return thread->state.load() == tarnwell::THREAD_SUSPENDED; }));
    ASSERT_EQ(pthread_resume_np(thread), 0);
    void* result = reinterpret_cast<void*>(-1);
    ASSERT_EQ(pthread_join(thread, &result), 0) << "round " << round;
    EXPECT_EQ(result, nullptr);
  }
  EXPECT_EQ(self_suspended_returns.load(), ROUNDS);
}

TEST(Suspend, ResumeOfARunningThreadChangesNothing) {
  spinner target;
  target.start();
  ASSERT_EQ(pthread_resume_np(target.thread), 0);
  EXPECT_EQ(target.thread->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_TRUE(target.advances());
  target.finish();
}

struct mutex_waiter {
  pthread_mutex_t mutex = nullptr;
  pthread_t thread = nullptr;
  std::atomic<bool> locked{false};

  static void* run(void* argument) {
    auto* self = static_cast<mutex_waiter*>(argument);
    pthread_mutex_lock(&self->mutex);
    self->locked.store(true);
    pthread_mutex_unlock(&self->mutex);
    return nullptr;
  }
  // Leaves the thread blocked on the mutex, which the caller holds.
  void start() {
    ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
    ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    ASSERT_EQ(pthread_create(&thread, nullptr, run, this), 0);
    ASSERT_TRUE(wait_until([&] { return thread->state.load() == tarnwell::THREAD_MUTEX_WAIT; }));
  }
  void finish() {
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_TRUE(locked.load());
    pthread_mutex_destroy(&mutex);
  }
};

TEST(Suspend, ResumeOfAThreadWaitingForAMutexIsRefused) {
  mutex_waiter waiter;
  waiter.start();
  errno = 0;
  EXPECT_EQ(pthread_resume_np(waiter.thread), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(waiter.thread->state.load(), tarnwell::THREAD_MUTEX_WAIT);
  ASSERT_EQ(pthread_mutex_unlock(&waiter.mutex), 0);
  waiter.finish();
}

// A thread waiting inside a library call keeps its wait state, so signal
// senders still wake it by that state; it is stopped all the same, and runs
// on from its wait only after the resume.
TEST(Suspend, ThreadWaitingForAMutexStaysInItsWaitUntilResumed) {
  mutex_waiter waiter;
  waiter.start();
  ASSERT_EQ(pthread_suspend_np(waiter.thread), 0);
  EXPECT_EQ(waiter.thread->state.load(), tarnwell::THREAD_MUTEX_WAIT);
  ASSERT_EQ(pthread_mutex_unlock(&waiter.mutex), 0);
  std::this_thread::sleep_for(SETTLE);
  EXPECT_FALSE(waiter.locked.load());
  ASSERT_EQ(pthread_resume_np(waiter.thread), 0);
  waiter.finish();
}

std::atomic<int> usr1_runs{0};
void count_usr1(int) { usr1_runs.fetch_add(1); }

void* pause_for_usr1(void*) {
  signal(SIGUSR1, count_usr1);
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(_pause()));
}

// pthread_kill wakes a paused thread by posting its wait; suspended there,
// the thread still shows the pause, so the post is made and takes effect
// once the thread runs again.
TEST(Suspend, SignalSentToAThreadSuspendedInPauseIsTakenAfterResume) {
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, nullptr, pause_for_usr1, nullptr), 0);
  ASSERT_TRUE(wait_until([&] { return thread->state.load() == tarnwell::THREAD_SIGNAL_WAIT; }));
  ASSERT_EQ(pthread_suspend_np(thread), 0);
  EXPECT_EQ(thread->state.load(), tarnwell::THREAD_SIGNAL_WAIT);
  ASSERT_EQ(pthread_kill(thread, SIGUSR1), 0);
  std::this_thread::sleep_for(SETTLE);
  EXPECT_EQ(usr1_runs.load(), 0);
  ASSERT_EQ(pthread_resume_np(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, reinterpret_cast<void*>(static_cast<std::intptr_t>(EINTR)));
  EXPECT_EQ(usr1_runs.load(), 1);
}

TEST(Suspend, BothCallsRefuseAThreadThatHasEnded) {
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(
                &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr),
            0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  errno = 0;
  EXPECT_EQ(pthread_suspend_np(thread), -1);
  EXPECT_EQ(errno, ESRCH);
  errno = 0;
  EXPECT_EQ(pthread_resume_np(thread), -1);
  EXPECT_EQ(errno, ESRCH);
  int never_a_thread = 0;
  EXPECT_EQ(pthread_suspend_np(reinterpret_cast<pthread_t>(&never_a_thread)), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
