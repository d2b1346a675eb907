// Contracts of the event and mutex semaphores.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <platform/faults.h>
#include <platform/inspect.h>

using namespace os2;
using platform_test::eventually;

namespace {

// Drives the event and mutex semaphore calls with real threads and checks both the answer of each
// call and who gets released by it. The two creation helpers record a failed creation but still
// return the handle, so the test runs on with 0. Tests about blocked threads start those first,
// poll platform::inspect::semaphore_waiters until the expected number sits in the wait, and only
// then post, release or close; without that step a post could arrive early and be stored instead
// of handed over. On the normal path the threads are joined before the locals they use go away.
HEV new_event(ULONG attributes) {
  HEV event = 0;
  EXPECT_EQ(DosCreateEventSem(nullptr, &event, attributes, 0), NO_ERROR);
  EXPECT_NE(event, 0u);
  return event;
}

// A nonzero owned makes the calling thread the first holder, so that a test can line up other
// threads behind it before it releases.
HMTX new_mutex(ULONG owned = 0) {
  HMTX mutex = 0;
  EXPECT_EQ(DosCreateMutexSem(nullptr, &mutex, 0, owned), NO_ERROR);
  EXPECT_NE(mutex, 0u);
  return mutex;
}

// Threads that wait on one event and count how many got through.
struct waiters {
  // Borrowed: the group neither creates nor closes it, so the test must keep it open until the
  // waits have ended.
  HEV event;
  // Counts only waits that ended in NO_ERROR. A wait that fails ends its thread without counting,
  // so join still returns and the total falls short.
  std::atomic<int> released{0};
  std::vector<std::thread> threads;

  // The threads capture this, so the group must stay where it is and outlive them. Both event and
  // released are declared before threads and are thus ready before the first thread starts.
  waiters(HEV e, int count) : event(e) {
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        if (DosWaitEventSem(event, SEM_INDEFINITE_WAIT) == NO_ERROR) released.fetch_add(1);
      });
    }
  }
  // True once every thread sits inside the wait.
  bool all_blocked() {
    // Polled, because the constructor returns before its threads have reached the wait. The
    // comparison holds only while nobody outside the group waits on the same event.
    return eventually(
        [&] { return platform::inspect::semaphore_waiters(event) == threads.size(); });
  }
  // Has to run before the group is destroyed, since destroying a std::thread that is still
  // joinable calls std::terminate. It returns once each wait has ended, so enough posts must have
  // been made first.
  void join() {
    for (auto& thread : threads) thread.join();
  }
};

TEST(EventSemaphore, PostOneReleasesOneWaiterPerPost) {
  const HEV event = new_event(DCE_POSTONE);
  waiters group(event, 3);
  ASSERT_TRUE(group.all_blocked());
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  // Seen before the next post goes out: with all three posts made at once the count could pass 1
  // unobserved.
  ASSERT_TRUE(eventually([&] { return group.released.load() == 1; }));
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  group.join();
  EXPECT_EQ(group.released.load(), 3);
  // Three posts met three waiters, so nothing may be left over for this call.
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

// A post belongs to a thread already blocked: one that asks right after it
// finds nothing, however quickly it comes, and the blocked one goes on.
TEST(EventSemaphore, PostOneGoesToTheBlockedThreadNotToALaterOne) {
  const HEV event = new_event(DCE_POSTONE);
  constexpr int ROUNDS = 200;
  for (int round = 0; round < ROUNDS; ++round) {
    // Each round has a new waiter on the same event, so a post left over from one round would let
    // the next waiter through and all_blocked would fail.
    waiters group(event, 1);
    ASSERT_TRUE(group.all_blocked());
    ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
    // The released thread may not have run yet. If this call could take the post, that thread
    // would stay blocked and the join below would hang.
    ASSERT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT) << "round " << round;
    group.join();
    ASSERT_EQ(group.released.load(), 1);
  }
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

// Two threads take turns through two post-one semaphores, each posting the
// other's and then waiting on its own: no turn is ever lost.
TEST(EventSemaphore, PostOnePingPongLosesNoTurn) {
  constexpr int ROUNDS = 20000;
  const HEV to_a = new_event(DCE_POSTONE);
  const HEV to_b = new_event(DCE_POSTONE);
  std::atomic<int> b_rounds{0};
  std::thread b([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // The ten-second limit turns a lost turn into an early return, so the test fails on its
      // counts instead of hanging.
      if (DosWaitEventSem(to_b, 10000) != NO_ERROR) return;
      b_rounds.fetch_add(1);
      DosPostEventSem(to_a);
    }
  });
  int a_rounds = 0;
  for (int i = 0; i < ROUNDS; ++i) {
    // The main thread opens each round, and b posts back only after it was woken. No semaphore
    // thus has more than one post outstanding, which matters because unclaimed posts do not add
    // up.
    DosPostEventSem(to_b);
    if (DosWaitEventSem(to_a, 10000) != NO_ERROR) break;
    ++a_rounds;
  }
  // After a break b may still sit in its wait; this post gets it past that one, and its own time
  // limit ends a later one.
  if (a_rounds < ROUNDS) DosPostEventSem(to_b);
  b.join();
  EXPECT_EQ(a_rounds, ROUNDS);
  EXPECT_EQ(b_rounds.load(), ROUNDS);
  EXPECT_EQ(DosCloseEventSem(to_a), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(to_b), NO_ERROR);
}

TEST(EventSemaphore, PostOneBurstWhileThreadsWaitReleasesEachOfThem) {
  // What a broadcast does: as many posts as waiters, back to back.
  const HEV event = new_event(DCE_POSTONE);
  waiters group(event, 4);
  ASSERT_TRUE(group.all_blocked());
  // The posts do not wait for the released threads to run. Were a second post merged with one not
  // yet picked up, fewer than four threads would wake and the join would hang.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  group.join();
  EXPECT_EQ(group.released.load(), 4);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, PostOneWithNobodyWaitingStoresASinglePost) {
  const HEV event = new_event(DCE_POSTONE);
  // Each of the three posts answers NO_ERROR, yet they collapse into one: the first wait below
  // takes it and the second finds nothing.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, PostOneStoredPostSurvivesAWaiterThatTimedOut) {
  const HEV event = new_event(DCE_POSTONE);
  // This waiter has given up before any post. If it were still counted as blocked, the first post
  // would be handed to it and lost.
  EXPECT_EQ(DosWaitEventSem(event, 20), ERROR_TIMEOUT);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  // Two posts with nobody waiting leave one stored, so this wait succeeds and the next runs its
  // full 20 ms.
  EXPECT_EQ(DosWaitEventSem(event, 20), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, 20), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, AttributeZeroOncePostedReleasesEveryWaiterUntilClosed) {
  const HEV event = new_event(0);
  waiters group(event, 3);
  ASSERT_TRUE(group.all_blocked());
  // One post for three waiters: without DCE_POSTONE a wait does not use the post up.
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  group.join();
  EXPECT_EQ(group.released.load(), 3);
  // Later waiters too, any number of times.
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), NO_ERROR);
  // Would hang if the immediate wait before it had consumed the post.
  EXPECT_EQ(DosWaitEventSem(event, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, CreatedPostedIsPostedAtOnce) {
  HEV event = 0;
  // Created directly, because new_event passes 0 as the initial state. The 1 counts as one stored
  // post, which the first wait uses up.
  ASSERT_EQ(DosCreateEventSem(nullptr, &event, DCE_POSTONE, 1), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(event, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, FiniteWaitTimesOutAndAPostEndsItEarly) {
  const HEV event = new_event(DCE_POSTONE);
  EXPECT_EQ(DosWaitEventSem(event, 30), ERROR_TIMEOUT);
  // The 20 ms give the main thread time to block first. Should the post come earlier after all, it
  // is stored and the wait still succeeds.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DosPostEventSem(event);
  });
  // Long enough that only the post can end it within the test's life.
  EXPECT_EQ(DosWaitEventSem(event, 60000), NO_ERROR);
  poster.join();
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
}

TEST(EventSemaphore, CloseAnswersBusyWhileWaitedOnAndClosesAfterwards) {
  const HEV event = new_event(DCE_POSTONE);
  waiters group(event, 1);
  ASSERT_TRUE(group.all_blocked());
  // A refused close must leave the event working: the post that follows still has to release the
  // waiter.
  EXPECT_EQ(DosCloseEventSem(event), ERROR_SEM_BUSY);
  ASSERT_EQ(DosPostEventSem(event), NO_ERROR);
  group.join();
  EXPECT_EQ(DosCloseEventSem(event), NO_ERROR);
  // The close ended the handle, so a later post is refused rather than stored.
  EXPECT_EQ(DosPostEventSem(event), ERROR_INVALID_HANDLE);
}

TEST(EventSemaphore, DestroyLoopOfConditionVariablesEndsWithEveryWaiterReleased) {
  // Close, and post while busy: how the library tears a condition down.
  const HEV event = new_event(DCE_POSTONE);
  waiters group(event, 3);
  ASSERT_TRUE(group.all_blocked());
  APIRET closed = ERROR_SEM_BUSY;
  // Each busy answer is followed by one post, which frees at most one of the three waiters, so
  // several passes are needed. The loop also stops on an error other than busy, which the check of
  // closed below tells apart from success.
  ASSERT_TRUE(eventually([&] {
    closed = DosCloseEventSem(event);
    if (closed == ERROR_SEM_BUSY) DosPostEventSem(event);
    return closed != ERROR_SEM_BUSY;
  }));
  EXPECT_EQ(closed, NO_ERROR);
  // The close can succeed before the released threads have returned from their wait and counted
  // themselves, so the total is read only after the join.
  group.join();
  EXPECT_EQ(group.released.load(), 3);
}

TEST(MutexSemaphore, RequestAndReleaseUncontended) {
  const HMTX mutex = new_mutex();
  EXPECT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  // An indefinite request returns only if the release before it really freed the mutex.
  EXPECT_EQ(DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

TEST(MutexSemaphore, HolderAskingAgainIsRefusedWithTimeout) {
  // The library counts nested ownership itself and relies on this answer.
  const HMTX mutex = new_mutex();
  ASSERT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), NO_ERROR);
  // Only immediate and finite requests are tried here, since with SEM_INDEFINITE_WAIT the holder
  // would be waiting for itself.
  EXPECT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosRequestMutexSem(mutex, 10), ERROR_TIMEOUT);
  // Still held exactly once.
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  // The refused requests added no ownership: one release was enough, and a second from the same
  // thread is turned down.
  EXPECT_EQ(DosReleaseMutexSem(mutex), ERROR_NOT_OWNER);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

TEST(MutexSemaphore, CreatedOwnedBelongsToTheCreator) {
  const HMTX mutex = new_mutex(1);
  std::thread other([&] {
    EXPECT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_EQ(DosReleaseMutexSem(mutex), ERROR_NOT_OWNER);
  });
  other.join();
  // Nobody waits any more, but the creator's hold alone keeps the semaphore from closing.
  EXPECT_EQ(DosCloseMutexSem(mutex), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

TEST(MutexSemaphore, WaiterGetsItWhenTheHolderReleasesOrTimesOut) {
  const HMTX mutex = new_mutex(1);
  // Starts as the opposite of the expected answer, so that a pass can only come from the request
  // itself.
  std::atomic<APIRET> timed{NO_ERROR};
  std::thread impatient([&] { timed = DosRequestMutexSem(mutex, 20); });
  // Joined before the next part, which expects exactly one waiter on the mutex.
  impatient.join();
  EXPECT_EQ(timed.load(), ERROR_TIMEOUT);

  std::atomic<APIRET> got{ERROR_TIMEOUT};
  std::thread patient([&] {
    got = DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT);
    DosReleaseMutexSem(mutex);
  });
  // The release must find the patient thread already blocked; otherwise it might simply take a
  // free mutex and prove nothing about the handover.
  ASSERT_TRUE(eventually([&] { return platform::inspect::semaphore_waiters(mutex) == 1; }));
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  patient.join();
  EXPECT_EQ(got.load(), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

TEST(MutexSemaphore, ExcludesUnderContention) {
  const HMTX mutex = new_mutex();
  constexpr int thread_count = 4;
  constexpr int rounds = 20000;
  // A plain long on purpose: if two threads were inside together, updates could be lost and the
  // total fall below 4 * 20000 = 80000.
  long shared = 0;  // guarded by the semaphore only
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        if (DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT) != NO_ERROR) return;
        // fetch_add returns how many were inside before this thread, so anything but 0 means that
        // two hold the mutex at once.
        if (inside.fetch_add(1) != 0) overlap = true;
        ++shared;
        // Must come before the release. The next holder could otherwise still see 1 and report an
        // overlap that never happened.
        inside.fetch_sub(1);
        DosReleaseMutexSem(mutex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(shared, long{thread_count} * rounds);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

// Mutex semaphores count their waiters apart from the handle: a close that
// races with threads on their way into a wait must either answer busy or
// leave every late one an invalid handle, never a sleep on a closed slot
// (which only the time limit would end).
TEST(MutexSemaphore, CloseRacingNewWaitersStrandsNone) {
  constexpr int rounds = 200;
  constexpr int thread_count = 4;
  // A thread left asleep on a closed semaphore wakes after this limit with ERROR_TIMEOUT, which is
  // how the test recognises it.
  constexpr ULONG stranded_after_ms = 5000;
  for (int round = 0; round < rounds; ++round) {
    const HMTX mutex = new_mutex(1);
    std::atomic<int> timed_out{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&] {
        const APIRET got = DosRequestMutexSem(mutex, stranded_after_ms);
        // A thread may win the mutex, or come after the close and get ERROR_INVALID_HANDLE. Both
        // are fine; only a timeout is counted.
        if (got == NO_ERROR) DosReleaseMutexSem(mutex);
        if (got == ERROR_TIMEOUT) timed_out.fetch_add(1);
      });
    }
    // Released without waiting for the threads to block, so that the close meets them at different
    // points on their way in.
    EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
    APIRET closed = ERROR_SEM_BUSY;
    while ((closed = DosCloseMutexSem(mutex)) == ERROR_SEM_BUSY) std::this_thread::yield();
    EXPECT_EQ(closed, NO_ERROR);
    // The threads refer to the mutex and counter of this round, so they must be gone before the
    // next round begins.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(timed_out.load(), 0) << "round " << round;
  }
}

// More waiters than the count has stripes, with neighbouring thread ids:
// every one of them keeps the semaphore open, and each gets it in turn.
TEST(MutexSemaphore, EveryWaiterOfManyIsCountedAndKeepsItOpen) {
  constexpr unsigned waiter_count = 40;
  const HMTX mutex = new_mutex(1);
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < waiter_count; ++t) {
    threads.emplace_back([&] {
      if (DosRequestMutexSem(mutex, SEM_INDEFINITE_WAIT) != NO_ERROR) return;
      got.fetch_add(1);
      DosReleaseMutexSem(mutex);
    });
  }
  ASSERT_TRUE(
      eventually([&] { return platform::inspect::semaphore_waiters(mutex) == waiter_count; }));
  EXPECT_EQ(DosCloseMutexSem(mutex), ERROR_SEM_BUSY);
  // One release serves all 40, as each thread passes the mutex on with its own release.
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(got.load(), static_cast<int>(waiter_count));
  // Having been served, the waiters must all be taken off the count again, or the close below
  // would stay busy.
  EXPECT_EQ(platform::inspect::semaphore_waiters(mutex), 0u);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
}

TEST(MutexSemaphore, CloseAnswersBusyWhileHeld) {
  const HMTX mutex = new_mutex();
  ASSERT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), NO_ERROR);
  // The refused close leaves the ownership as it was, so the release after it still succeeds.
  EXPECT_EQ(DosCloseMutexSem(mutex), ERROR_SEM_BUSY);
  EXPECT_EQ(DosReleaseMutexSem(mutex), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(mutex), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(mutex, SEM_IMMEDIATE_RETURN), ERROR_INVALID_HANDLE);
}

// Every call on a handle that is not an open semaphore of its kind answers
// ERROR_INVALID_HANDLE and nothing else happens.
TEST(SemaphoreHandles, InvalidHandlesAnswerInvalidHandle) {
  // The closed handles are made before the open ones, so the later creations may take over their
  // slots and the old values must still be refused.
  const HEV closed_event = new_event(0);
  ASSERT_EQ(DosCloseEventSem(closed_event), NO_ERROR);
  const HMTX closed_mutex = new_mutex();
  ASSERT_EQ(DosCloseMutexSem(closed_mutex), NO_ERROR);
  const HEV open_event = new_event(0);
  const HMTX open_mutex = new_mutex();

  // Each row pairs a value for the event calls with one for the mutex calls. The row "other kind"
  // swaps two open handles, and the last row flips a single bit, 1 << 18 = 262144, so that the
  // rest of the value still matches an open semaphore.
  struct {
    const char* what;
    ULONG event;
    ULONG mutex;
  } const cases[] = {
      {"zero", 0, 0},
      {"all ones", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"small number", 1, 1},
      {"closed", closed_event, closed_mutex},
      {"other kind", open_mutex, open_event},
      {"stale generation", open_event ^ (1u << 18), open_mutex ^ (1u << 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DosPostEventSem(c.event), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(c.event, SEM_IMMEDIATE_RETURN), ERROR_INVALID_HANDLE);
    // The handle has to be checked before blocking, or this indefinite wait would never return.
    EXPECT_EQ(DosWaitEventSem(c.event, SEM_INDEFINITE_WAIT), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(c.event), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosRequestMutexSem(c.mutex, SEM_INDEFINITE_WAIT), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosReleaseMutexSem(c.mutex), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseMutexSem(c.mutex), ERROR_INVALID_HANDLE);
  }
  // The open ones were not disturbed.
  EXPECT_EQ(DosWaitEventSem(open_event, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  // Succeeds at once only if none of the refused requests above took the mutex.
  EXPECT_EQ(DosRequestMutexSem(open_mutex, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(open_mutex), NO_ERROR);
}

TEST(SemaphoreHandles, CreationRejectsWhatItDoesNotOffer) {
  HEV event = 0;
  HMTX mutex = 0;
  // A name is refused as such, although the other arguments are good.
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\NAMED", &event, 0, 0), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateEventSem(nullptr, &event, 0x4, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosCreateMutexSem("\\SEM32\\NAMED", &mutex, 0, 0), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
  // The refused creations must not have written to the handles.
  EXPECT_EQ(event, 0u);
  EXPECT_EQ(mutex, 0u);
}

TEST(SemaphoreHandles, ClosedHandlesAreNotHandedOutAgainSoon) {
  // A stale handle must keep missing: reuse of a slot changes the handle.
  std::vector<HEV> seen;
  for (int i = 0; i < 2000; ++i) {
    const HEV event = new_event(0);
    seen.push_back(event);
    // Closed in each round, so that the next creation is free to use the same slot again.
    ASSERT_EQ(DosCloseEventSem(event), NO_ERROR);
  }
  // Sorting puts equal handles side by side, so adjacent_find sees a repeat from anywhere among
  // the 2000.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(SemaphoreFaults, CreationFailsAsToldThenWorksAgain) {
  using platform::faults::fault;
  HEV event = 0;
  HMTX mutex = 0;
  // The two kinds are counted apart: two event creations fail and the third works, while for the
  // mutex the second already does.
  platform::faults::fail_next(fault::event_semaphore_creation, 2);
  platform::faults::fail_next(fault::mutex_semaphore_creation, 1);
  EXPECT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), ERROR_TOO_MANY_SEMAPHORES);
  EXPECT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), ERROR_TOO_MANY_SEMAPHORES);
  EXPECT_EQ(DosCreateMutexSem(nullptr, &mutex, 0, 0), ERROR_TOO_MANY_SEMAPHORES);
  EXPECT_EQ(event, 0u);
  EXPECT_EQ(mutex, 0u);
  EXPECT_EQ(DosCreateEventSem(nullptr, &event, 0, 0), NO_ERROR);
  EXPECT_EQ(DosCreateMutexSem(nullptr, &mutex, 0, 0), NO_ERROR);

  // Five failures are ordered, but the reset cancels them before the first is used, so the next
  // creation succeeds.
  platform::faults::fail_next(fault::event_semaphore_creation, 5);
  platform::faults::reset();
  HEV other = 0;
  EXPECT_EQ(DosCreateEventSem(nullptr, &other, 0, 0), NO_ERROR);
}

}  // namespace
