// The wait hooks seen from the mutex calls: what they are asked, in which
// state the caller is while asked, and what their answers become.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <tarnwell.h>

#include <platform/os2.h>

#include "core/thread_record.h"
#include "crt_thread.h"
#include "sync/mutex.h"

namespace {

int last_errno() { return errno; }

// What a recording hook saw at each request, on the requesting thread.
struct request_seen {
  std::uint32_t timeout;
  std::uint32_t state;
  std::uintptr_t wait_object;
};
std::vector<request_seen> requests;
std::uint32_t forced_answer = 0;  // 0: pass the request on to the platform

std::uint32_t recording_request(std::uint32_t handle, std::uint32_t timeout) {
  thread_record* me = pthread_self();
  requests.push_back({timeout, me->state.load(), me->wait_object.load()});
  if (forced_answer != 0) return forced_answer;
  return os2::DosRequestMutexSem(handle, timeout);
}

std::atomic<int> waits_seen{0};
std::uint32_t counting_wait(std::uint32_t handle, std::uint32_t timeout) {
  ++waits_seen;
  return os2::DosWaitEventSem(handle, timeout);
}

class MutexHooks : public ::testing::Test {
 protected:
  pthread_mutex_t fast = nullptr, recursive = nullptr;
  void SetUp() override {
    requests.clear();
    forced_answer = 0;
    pthread_mutexattr_t a = nullptr;
    ASSERT_EQ(0, pthread_mutexattr_init(&a));
    ASSERT_EQ(0, pthread_mutexattr_setkind_np(&a, MUTEX_KIND_RECURSIVE));
    ASSERT_EQ(0, pthread_mutex_init(&recursive, &a));
    pthread_mutexattr_destroy(&a);
    ASSERT_EQ(0, pthread_mutex_init(&fast, nullptr));
    pthread_setfuncs(&recording_request, nullptr);
  }
  void TearDown() override { pthread_setfuncs(nullptr, nullptr); }
};

TEST_F(MutexHooks, LockIsAMutexWaitWhileTheRequestRuns) {
  ASSERT_EQ(0, pthread_mutex_lock(&fast));
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(os2::SEM_INDEFINITE_WAIT, requests[0].timeout);
  EXPECT_EQ(tarnwell::THREAD_MUTEX_WAIT, requests[0].state);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&fast), requests[0].wait_object);
  thread_record* me = pthread_self();
  EXPECT_EQ(tarnwell::THREAD_RUNNING, me->state.load());
  // wait_object keeps its value after the wait.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&fast), me->wait_object.load());
  pthread_mutex_unlock(&fast);
}

TEST_F(MutexHooks, RecursiveLockTriesFirstAndCountsANestedLockWithoutARequest) {
  ASSERT_EQ(0, pthread_mutex_lock(&recursive));
  ASSERT_EQ(0, pthread_mutex_lock(&recursive));
  ASSERT_EQ(0, pthread_mutex_trylock(&recursive));
  // The first lock asks without waiting; the holder's nested locks ask nothing.
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(os2::SEM_IMMEDIATE_RETURN, requests[0].timeout);
  EXPECT_EQ(tarnwell::THREAD_MUTEX_WAIT, requests[0].state);
  EXPECT_EQ(2, recursive->count);
  pthread_mutex_unlock(&recursive);
  pthread_mutex_unlock(&recursive);
  pthread_mutex_unlock(&recursive);
}

TEST_F(MutexHooks, RecursiveLockOfAForeignHeldMutexWaitsWithoutLimit) {
  std::atomic<int> stage{0};
  test_support::crt_thread holder([&] {
    pthread_mutex_lock(&recursive);
    stage = 1;
    test_support::eventually([&] { return stage.load() == 2; });
    pthread_mutex_unlock(&recursive);
  });
  ASSERT_TRUE(test_support::eventually([&] { return stage.load() == 1; }));
  requests.clear();
  stage = 2;
  ASSERT_EQ(0, pthread_mutex_lock(&recursive));
  holder.wait();
  ASSERT_GE(requests.size(), 1u);
  if (requests.size() == 2) {
    EXPECT_EQ(os2::SEM_IMMEDIATE_RETURN, requests[0].timeout);
    EXPECT_EQ(os2::SEM_INDEFINITE_WAIT, requests[1].timeout);
  }
  EXPECT_EQ(0, recursive->count);
  EXPECT_EQ(pthread_self(), recursive->owner.load());
  pthread_mutex_unlock(&recursive);
}

TEST_F(MutexHooks, TrylockAsksWithoutWaitingAndLeavesTheStateAlone) {
  ASSERT_EQ(0, pthread_mutex_trylock(&fast));
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(os2::SEM_IMMEDIATE_RETURN, requests[0].timeout);
  EXPECT_EQ(tarnwell::THREAD_RUNNING, requests[0].state);
  pthread_mutex_unlock(&fast);
}

TEST_F(MutexHooks, FailedRequestsBecomeEinval) {
  forced_answer = os2::ERROR_INVALID_HANDLE;
  struct failing_call {
    const char* call;
    int result;
    int expected;
  };
  for (const failing_call& c : {
           failing_call{"lock fast", pthread_mutex_lock(&fast), 22},
           failing_call{"lock recursive", pthread_mutex_lock(&recursive), 22},
           failing_call{"trylock recursive", pthread_mutex_trylock(&recursive), -1},
       }) {
    EXPECT_EQ(c.expected, c.result) << c.call;
  }
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(nullptr, fast->owner.load());
  EXPECT_EQ(nullptr, recursive->owner.load());
  // A failing trylock of a fast mutex looks like a busy one.
  EXPECT_EQ(-1, pthread_mutex_trylock(&fast));
  EXPECT_EQ(EBUSY, last_errno());
}

TEST_F(MutexHooks, TwoNullsRestoreThePlatformCalls) {
  ASSERT_EQ(0, pthread_mutex_lock(&fast));
  pthread_mutex_unlock(&fast);
  EXPECT_EQ(1u, requests.size());
  pthread_setfuncs(nullptr, nullptr);
  ASSERT_EQ(0, pthread_mutex_lock(&fast));
  pthread_mutex_unlock(&fast);
  EXPECT_EQ(1u, requests.size());  // the platform's own call answered this time
}

// The event hook is what pthread_cond_timedwait waits through: a time-out
// on it goes through the installed function, and two nulls take it out.
TEST_F(MutexHooks, EventWaitsGoThroughTheInstalledWaitFunction) {
  pthread_setfuncs(nullptr, &counting_wait);
  pthread_cond_t c = nullptr;
  ASSERT_EQ(0, pthread_cond_init(&c, nullptr));
  struct timespec deadline {};
  clock_gettime(CLOCK_REALTIME, &deadline);
  ASSERT_EQ(0, pthread_mutex_lock(&fast));
  pthread_cond_timedwait(&c, &fast, &deadline);
  const int waits = waits_seen.load();
  EXPECT_GE(waits, 1);
  pthread_setfuncs(nullptr, nullptr);
  pthread_cond_timedwait(&c, &fast, &deadline);
  EXPECT_EQ(waits, waits_seen.load());
  pthread_mutex_unlock(&fast);
  pthread_cond_destroy(&c);
}

// A signal made pending for a thread blocked in pthread_mutex_lock is taken
// at the lock's safe point, after the mutex is obtained.
std::atomic<int> handler_runs{0};
std::atomic<bool> handler_saw_mutex_held{false};
pthread_mutex_t* signalled_mutex = nullptr;
void note_signal(int) {
  ++handler_runs;
  handler_saw_mutex_held = (*signalled_mutex)->owner.load() == pthread_self();
}

TEST_F(MutexHooks, PendingSignalIsTakenOnlyOnceTheMutexIsObtained) {
  pthread_setfuncs(nullptr, nullptr);
  signalled_mutex = &fast;
  ASSERT_EQ(0, pthread_mutex_lock(&fast));
  std::atomic<thread_record*> waiter_record{nullptr};
  test_support::crt_thread waiter([&] {
    thread_record* me = pthread_self();
    me->signal_state.actions[SIGUSR1].handler = &note_signal;
    me->signal_state.actions[SIGUSR1].flags = 0;
    waiter_record = me;
    pthread_mutex_lock(&fast);
    pthread_mutex_unlock(&fast);
  });
  ASSERT_TRUE(test_support::eventually([&] {
    thread_record* w = waiter_record.load();
    return w != nullptr && w->state.load() == tarnwell::THREAD_MUTEX_WAIT;
  }));
  thread_record* w = waiter_record.load();
  // What a sender does for a thread in a mutex wait: pending bit, then the
  // counter, and no wake-up.
  w->signal_state.pending.fetch_or(tarnwell::signal_bit(SIGUSR1));
  w->delivery_pending.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, handler_runs.load());
  EXPECT_EQ(0, pthread_mutex_unlock(&fast));
  waiter.wait();
  EXPECT_EQ(1, handler_runs.load());
  EXPECT_TRUE(handler_saw_mutex_held.load());
}

}  // namespace
