// The wait for a thread to be finished: released by the thread's own finish
// while it still lives, or by its end when it never says so.
#include "platform_support.h"
#include "two_processors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <platform/inspect.h>
#include <platform/thread_finish.h>

using namespace os2;
using platform_test::eventually;
using platform_test::start;

namespace {

// A thread that finishes itself (or not) and then lives on until let go.
struct lingering_thread {
  std::atomic<bool> finish_now{false};
  std::atomic<bool> say_finished{true};
  std::atomic<bool> may_end{false};
  TID tid = 0;

  static void run(void* self) {
    auto* me = static_cast<lingering_thread*>(self);
    eventually([me] { return me->finish_now.load(); });
    if (me->say_finished) platform::finish_calling_thread();
    eventually([me] { return me->may_end.load(); });
  }
  explicit lingering_thread(bool finishes) {
    say_finished = finishes;
    tid = start(run, this);
  }
  ~lingering_thread() {
    finish_now = true;
    may_end = true;
    platform_test::ended_in_time(tid);
  }
};

// Waits for the thread on a thread of its own, so that a waiter that is
// never released fails the test instead of hanging it.
struct finish_waiter {
  std::atomic<bool> returned{false};
  std::atomic<APIRET> answer{0xFFFF};
  TID target;
  TID tid;

  static void run(void* self) {
    auto* me = static_cast<finish_waiter*>(self);
    me->answer = platform::wait_thread_finished(me->target);
    me->returned = true;
  }
  explicit finish_waiter(TID waited_for) : target(waited_for), tid(start(run, this)) {}
  ~finish_waiter() { platform_test::ended_in_time(tid); }
  bool blocked() {
    return eventually([this] { return platform::inspect::thread_stopped(tid); });
  }
};

TEST(ThreadFinish, TheFinishReleasesWaitersWhileTheThreadLivesOn) {
  lingering_thread thread(true);
  finish_waiter early(thread.tid);
  ASSERT_TRUE(early.blocked());
  EXPECT_FALSE(early.returned.load());
  thread.finish_now = true;
  ASSERT_TRUE(eventually([&] { return early.returned.load(); }));
  EXPECT_EQ(early.answer.load(), NO_ERROR);
  // A waiter that comes after the finish does not wait at all.
  EXPECT_EQ(platform::wait_thread_finished(thread.tid), NO_ERROR);
  TID id = thread.tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
}

// A thread that never says it is finished (one that ends by itself, or is
// killed) is finished by its end.
TEST(ThreadFinish, AThreadThatNeverFinishesReleasesWaitersByItsEnd) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    lingering_thread thread(false);
    finish_waiter waiter(thread.tid);
    ASSERT_TRUE(waiter.blocked());
    thread.finish_now = true;
    if (killed) {
      EXPECT_EQ(DosKillThread(thread.tid), NO_ERROR);
    } else {
      thread.may_end = true;
    }
    ASSERT_TRUE(eventually([&] { return waiter.returned.load(); }));
    EXPECT_EQ(waiter.answer.load(), NO_ERROR);
  }
}

TEST(ThreadFinish, AnUnknownThreadOrTheCallerItselfIsRefused) {
  EXPECT_EQ(platform::wait_thread_finished(0), ERROR_INVALID_THREADID);
  EXPECT_EQ(platform::wait_thread_finished(0x7FFFFFF0), ERROR_INVALID_THREADID);
  EXPECT_EQ(platform::wait_thread_finished(static_cast<TID>(crt::gettid())),
            ERROR_INVALID_THREADID);
}

// The finish and the waiter's look race in every order: no waiter may sleep
// through a finish, which would show as a round that never completes.
TEST(ThreadFinish, NoFinishIsLostWhenItRacesTheWaitersLook) {
  test_support::run_on_two_processors();
  constexpr int ROUNDS = 300;
  struct finishing {
    std::atomic<bool> go{false};
    static void run(void* self) {
      auto* me = static_cast<finishing*>(self);
      while (!me->go.load()) std::this_thread::yield();
      platform::finish_calling_thread();
    }
  };
  for (int round = 0; round < ROUNDS; ++round) {
    finishing target;
    const TID tid = start(finishing::run, &target);
    finish_waiter waiter(tid);
    // Let the waiter get a little way first in some rounds, none in others.
    for (int spin = 0; spin < (round % 7) * 50; ++spin) std::this_thread::yield();
    target.go = true;
    ASSERT_TRUE(eventually([&] { return waiter.returned.load(); })) << "round " << round;
    ASSERT_TRUE(platform_test::ended_in_time(tid));
  }
}

}  // namespace
