// Contracts of suspension, kills, critical sections and must-complete
// sections: what stops a thread, what ends it, and what holds either off.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <platform/inspect.h>

using namespace os2;
using platform_test::counter;
using platform_test::eventually;
using platform_test::start;

namespace {

// A counting thread started through the platform, stopped and reaped at
// the end of the test whatever happened.
struct counting_thread {
  // Declared before tid, because the thread started there gets a pointer to it and members are
  // initialised in this order.
  counter work;
  TID tid = start(counter::run, &work);

  ~counting_thread() {
    work.stop = true;
    // A suspended thread cannot see the stop flag, so each nested suspension is undone until the
    // call is refused. For a thread that was killed the first call is refused and the loop ends at
    // once.
    while (DosResumeThread(tid) == NO_ERROR) {
    }
    // The thread counts in work, which goes away with this object, so its end is waited for here.
    platform_test::ended_in_time(tid);
  }
};

TEST(Suspend, StopsARunningThreadUntilResumed) {
  counting_thread thread;
  ASSERT_TRUE(thread.work.advancing());
  ASSERT_EQ(DosSuspendThread(thread.tid), NO_ERROR);
  // Asked without polling: the thread has to be stopped by the time DosSuspendThread returns.
  EXPECT_TRUE(platform::inspect::thread_stopped(thread.tid));
  EXPECT_TRUE(thread.work.standing_still());
  ASSERT_EQ(DosResumeThread(thread.tid), NO_ERROR);
  EXPECT_TRUE(thread.work.advancing());
}

TEST(Suspend, NestsAndEachResumeUndoesOne) {
  counting_thread thread;
  ASSERT_EQ(DosSuspendThread(thread.tid), NO_ERROR);
  ASSERT_EQ(DosSuspendThread(thread.tid), NO_ERROR);
  // Two suspensions less one resume leave one, so the thread must still stand.
  ASSERT_EQ(DosResumeThread(thread.tid), NO_ERROR);
  EXPECT_TRUE(thread.work.standing_still());
  ASSERT_EQ(DosResumeThread(thread.tid), NO_ERROR);
  EXPECT_TRUE(thread.work.advancing());
  // The count is back at zero, and a third resume is refused rather than saved up for a later
  // suspension.
  EXPECT_EQ(DosResumeThread(thread.tid), ERROR_NOT_FROZEN);
}

TEST(Suspend, NoResumeIsLostWhenItRacesTheStop) {
  counting_thread thread;
  for (int round = 0; round < 2000; ++round) {
    // Retries until one resume is accepted, so each round is one suspension and one resume,
    // however the two meet.
    std::thread resumer([&] {
      while (DosResumeThread(thread.tid) != NO_ERROR) std::this_thread::yield();
    });
    ASSERT_EQ(DosSuspendThread(thread.tid), NO_ERROR);
    resumer.join();
  }
  // After 2000 balanced rounds nothing may be left over; a lost resume would leave the thread
  // stopped here.
  EXPECT_TRUE(thread.work.advancing());
}

TEST(Suspend, ThreadThatSuspendsItselfRunsOnWhenResumed) {
  // Static, because the routine is a lambda without captures and can reach only such variables.
  static std::atomic<int> stage;
  stage = 0;
  const TID tid = start([](void*) {
    stage = 1;
    // Returns only after somebody else has resumed the thread, so stage stays at 1 until then.
    DosSuspendThread(static_cast<TID>(crt::gettid()));
    stage = 2;
  });
  // Stage 1 alone is not enough: the thread could still be on its way into the suspension, and the
  // resume below would then be refused.
  ASSERT_TRUE(
      eventually([&] { return stage.load() == 1 && platform::inspect::thread_stopped(tid); }));
  EXPECT_EQ(stage.load(), 1);
  ASSERT_EQ(DosResumeThread(tid), NO_ERROR);
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_EQ(stage.load(), 2);
}

TEST(Suspend, ABlockedThreadStaysStoppedAfterItsWaitEnds) {
  HEV event = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), NO_ERROR);
  static std::atomic<int> stage;
  stage = 0;
  const TID tid = start(
      [](void* argument) {
        DosWaitEventSem(*static_cast<HEV*>(argument), SEM_INDEFINITE_WAIT);
        stage = 1;
      },
      &event);
  // The suspension has to hit the thread inside the wait, not on its way there.
  ASSERT_TRUE(eventually([&] { return platform::inspect::semaphore_waiters(event) == 1; }));
  ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  // The post has ended the wait, so only the suspension holds the thread. The pause gives it time
  // to run on if that failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 0);
  ASSERT_EQ(DosResumeThread(tid), NO_ERROR);
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(ThreadCalls, UnknownOrEndedThreadsAnswerInvalidThreadId) {
  // A thread with nothing to do, which supplies an id that was once valid.
  const TID ended = start([](void*) {});
  ASSERT_TRUE(platform_test::ended_in_time(ended));
  for (const TID tid : {TID{0}, TID{1000000}, ended}) {
    SCOPED_TRACE(tid);
    EXPECT_EQ(DosSuspendThread(tid), ERROR_INVALID_THREADID);
    EXPECT_EQ(DosResumeThread(tid), ERROR_INVALID_THREADID);
    EXPECT_EQ(DosKillThread(tid), ERROR_INVALID_THREADID);
  }
  // A thread cannot kill itself: it would never hear the answer.
  EXPECT_EQ(DosKillThread(1), ERROR_INVALID_THREADID);
}

// Kills of threads in each condition: the thread never runs its own code
// again and DosWaitThread sees it ended.
TEST(Kill, EndsARunningThread) {
  counting_thread thread;
  ASSERT_TRUE(thread.work.advancing());
  EXPECT_EQ(DosKillThread(thread.tid), NO_ERROR);
  TID id = thread.tid;
  // DCWW_NOWAIT does not wait, so NO_ERROR here means that the thread had ended before
  // DosKillThread returned.
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), NO_ERROR);
  EXPECT_TRUE(thread.work.standing_still());
}

TEST(Kill, EndsASuspendedThreadWithoutResumingIt) {
  counting_thread thread;
  ASSERT_EQ(DosSuspendThread(thread.tid), NO_ERROR);
  // Read while the thread stands, so an equal count at the end shows that it took no further step,
  // not even a last one while dying.
  const unsigned long at_suspend = thread.work.count.load();
  EXPECT_EQ(DosKillThread(thread.tid), NO_ERROR);
  TID id = thread.tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(thread.work.count.load(), at_suspend);
}

TEST(Kill, EndsAThreadBlockedInAWait) {
  HEV event = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), NO_ERROR);
  static std::atomic<bool> woke;
  woke = false;
  const TID tid = start(
      [](void* argument) {
        DosWaitEventSem(*static_cast<HEV*>(argument), SEM_INDEFINITE_WAIT);
        woke = true;
      },
      &event);
  ASSERT_TRUE(eventually([&] { return platform::inspect::semaphore_waiters(event) == 1; }));
  EXPECT_EQ(DosKillThread(tid), NO_ERROR);
  TID id = tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
  // The wait must not return into the routine: a kill that merely woke the thread would set this
  // flag.
  EXPECT_FALSE(woke.load());
  // The killed waiter no longer counts: the semaphore can be closed.
  EXPECT_EQ(DosPostEventSem(event), NO_ERROR);
}

// A post-one semaphore hands posts to its blocked threads in turn: one
// killed in the wait must neither take a post with it nor keep the
// semaphore busy, whether a post or the close comes first after the kill.
TEST(Kill, ThreadKilledInAPostOneWaitTakesNoPostAlong) {
  // A new event for each order, so that the second pass starts without traces of the first.
  for (const bool post_first : {true, false}) {
    SCOPED_TRACE(post_first ? "post, then close" : "close at once");
    HEV event = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &event, DCE_POSTONE, 0), NO_ERROR);
    const TID tid = start(
        [](void* argument) { DosWaitEventSem(*static_cast<HEV*>(argument), SEM_INDEFINITE_WAIT); },
        &event);
    ASSERT_TRUE(eventually([&] { return platform::inspect::semaphore_waiters(event) == 1; }));
    EXPECT_EQ(DosKillThread(tid), NO_ERROR);
    TID id = tid;
    EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
    if (post_first) {
      EXPECT_EQ(DosPostEventSem(event), NO_ERROR);
      // With its only waiter dead, the post must have been stored for this call. Had it gone to
      // the killed thread, the answer would be ERROR_TIMEOUT.
      EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), NO_ERROR);
    }
    // On the second pass this comes straight after the kill, so a dead waiter still counted would
    // show as ERROR_SEM_BUSY.
    EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
  }
}

TEST(Kill, WaitsForTheOutermostMustCompleteExit) {
  static std::atomic<int> stage;
  static std::atomic<bool> leave_inner;
  static std::atomic<bool> leave_outer;
  stage = 0;
  leave_inner = false;
  leave_outer = false;
  const TID tid = start([](void*) {
    ULONG count = 0;
    DosEnterMustComplete(&count);
    DosEnterMustComplete(&count);
    stage = static_cast<int>(count);  // 2
    while (!leave_inner.load()) DosSleep(1);
    DosExitMustComplete(&count);
    stage = 10 + static_cast<int>(count);  // 11: still alive after the inner exit
    while (!leave_outer.load()) DosSleep(1);
    DosExitMustComplete(&count);
    stage = 100;  // never reached: the kill takes effect here
  });
  ASSERT_TRUE(eventually([&] { return stage.load() == 2; }));
  // The kill is accepted at once but stays pending, as the thread is two levels deep in
  // must-complete sections.
  EXPECT_EQ(DosKillThread(tid), NO_ERROR);
  TID id = tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  leave_inner = true;
  // The value 11 is 10 plus the remaining depth of 1, and it shows that the thread ran its own
  // code after the inner exit with the kill pending.
  ASSERT_TRUE(eventually([&] { return stage.load() == 11; }));
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  leave_outer = true;
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
  // A value of 100 would mean that the thread got past its outermost exit.
  EXPECT_EQ(stage.load(), 11);
}

TEST(Kill, ThreadKilledBeforeItsRoutineNeverRunsIt) {
  static std::atomic<bool> ran;
  ran = false;
  // A thread started inside a critical section waits at its start.
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  const TID tid = start([](void*) { ran = true; });
  // Has to come before the exit, while the new thread is still held at its start; afterwards the
  // routine might run first.
  EXPECT_EQ(DosKillThread(tid), NO_ERROR);
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  TID id = tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
  EXPECT_FALSE(ran.load());
}

TEST(MustComplete, CountsNestingAndRefusesAnExitWithoutEnter) {
  // Starts at a value that no step produces, so the 1 below must have been written by the call.
  ULONG count = 99;
  EXPECT_EQ(DosEnterMustComplete(&count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosEnterMustComplete(&count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(DosExitMustComplete(&count), NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(DosExitMustComplete(&count), NO_ERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DosExitMustComplete(&count), ERROR_ALREADY_RESET);
  // The depth may go unasked for, and the pair leaves the nesting balanced.
  EXPECT_EQ(DosEnterMustComplete(nullptr), NO_ERROR);
  EXPECT_EQ(DosExitMustComplete(nullptr), NO_ERROR);
}

TEST(CriticalSection, StopsEveryOtherThreadAndNests) {
  counting_thread first;
  counting_thread second;
  ASSERT_TRUE(first.work.advancing());
  ASSERT_TRUE(second.work.advancing());
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  // Read once inside: the counts must not move until the outermost exit.
  const unsigned long first_at = first.work.count.load();
  const unsigned long second_at = second.work.count.load();
  // Takes the depth from 2 to 1, so the other threads must stay stopped during the pause that
  // follows.
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Kept in a variable and checked after the last exit, so that a failure is reported with the
  // other threads running again.
  const bool still = first.work.count.load() == first_at && second.work.count.load() == second_at;
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  EXPECT_TRUE(still);
  EXPECT_TRUE(first.work.advancing());
  EXPECT_TRUE(second.work.advancing());
  EXPECT_EQ(DosExitCritSec(), ERROR_ALREADY_RESET);
}

TEST(CriticalSection, ThreadWokenInsideItWaitsForTheExit) {
  HEV event = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), NO_ERROR);
  static std::atomic<bool> woke;
  woke = false;
  const TID tid = start(
      [](void* argument) {
        DosWaitEventSem(*static_cast<HEV*>(argument), SEM_INDEFINITE_WAIT);
        woke = true;
      },
      &event);
  // Must be seen before entering the section, since a thread stopped short of its wait could not
  // get there any more.
  ASSERT_TRUE(eventually([&] { return platform::inspect::semaphore_waiters(event) == 1; }));
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Read inside the section but judged outside it. The post has already been made, so only the
  // section can have kept the thread back.
  const bool ran_inside = woke.load();
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  EXPECT_FALSE(ran_inside);
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_TRUE(woke.load());
}

TEST(CriticalSection, ASecondThreadEntersOnlyAfterTheFirstLeaves) {
  static std::atomic<int> stage;
  stage = 0;
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  // Started inside the section, so the thread is held before it can set stage, be it at its start
  // or at its own enter.
  const TID tid = start([](void*) {
    DosEnterCritSec();
    stage = 1;
    DosExitCritSec();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int inside = stage.load();
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  EXPECT_EQ(inside, 0);
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_EQ(stage.load(), 1);
}

}  // namespace
