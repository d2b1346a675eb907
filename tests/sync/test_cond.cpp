// Condition variables: stored signals, signals and broadcasts (also to
// waiters that have not reached their semaphore yet), the timed waits and
// their arithmetic, waits without a mutex, refusals, and destroy while
// threads wait.  The patterns of real programs under load are in
// test_cond_patterns.cpp.
#include "cond_support.h"

#include "sync/cond_queue.h"

#include <cerrno>
#include <ctime>
#include <vector>

namespace {

using namespace cond_test;

TEST_F(Cond, SignalWithNobodyWaitingIsStoredForTheNextWait) {
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  worker late;
  bool held = false;
  late.start([&] {
    pthread_mutex_lock(&mutex_);
    const int result = pthread_cond_wait(&cond_, &mutex_);
    held = caller_holds_mutex();
    pthread_mutex_unlock(&mutex_);
    return result;
  });
  ASSERT_TRUE(late.finish());
  EXPECT_EQ(late.result, 0);
  EXPECT_TRUE(held);
}

// Repeated posts while nobody waits leave one stored post.
TEST_F(Cond, RepeatedSignalsStoreOnePost) {
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, nullptr), 0);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, nullptr), ETIMEDOUT);
}

TEST_F(Cond, BroadcastReleasesEveryWaiterEachHoldingTheMutexInTurn) {
  constexpr int WAITERS = 3;
  worker waiters[WAITERS];
  bool go = false;
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  for (worker& waiter : waiters) {
    waiter.start([&] {
      pthread_mutex_lock(&mutex_);
      int result = 0;
      while (!go && result == 0) result = pthread_cond_wait(&cond_, &mutex_);
      if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
      if (!caller_holds_mutex()) result = -100;
      inside.fetch_sub(1);
      pthread_mutex_unlock(&mutex_);
      return result;
    });
  }
  ASSERT_TRUE(wait_for_waiters(WAITERS));
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  go = true;
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  for (worker& waiter : waiters) {
    ASSERT_TRUE(waiter.finish());
    EXPECT_EQ(waiter.result, 0);
  }
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(cond_->waiters.load(), 0);
}

TEST_F(Cond, BroadcastWithNobodyWaitingPostsNothing) {
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, nullptr), ETIMEDOUT);
}

// One waiter asleep and two that reach their semaphore only after the
// wake-ups were sent, each waiting for a ticket: one broadcast, or one
// signal per ticket, releases all three.  Posts made for the two late ones
// must neither merge nor go to the one asleep.
TEST_F(Cond, WakeUpsReachWaitersThatAreLateToTheirSemaphore) {
  constexpr int LATE = 2;
  constexpr int WAITERS = 1 + LATE;
  for (const bool broadcast : {true, false}) {
    SCOPED_TRACE(broadcast ? "one broadcast" : "a signal per ticket");
    install_gate();
    int tickets = 0;  // guarded by mutex_
    const auto take_a_ticket = [&](bool late) {
      return [&, late] {
        pthread_mutex_lock(&mutex_);
        late_to_the_semaphore = late;
        int result = 0;
        while (tickets == 0 && result == 0) result = pthread_cond_wait(&cond_, &mutex_);
        if (result == 0) --tickets;
        pthread_mutex_unlock(&mutex_);
        return result;
      };
    };
    worker waiters[WAITERS];
    waiters[0].start(take_a_ticket(false));
    ASSERT_TRUE(wait_until([&] { return waiters[0].asleep_in_wait(); }));
    for (int i = 1; i <= LATE; ++i) waiters[i].start(take_a_ticket(true));
    ASSERT_TRUE(wait_until([] { return held_at_gate.load() == LATE; }));

    for (int i = 0; i < (broadcast ? 1 : WAITERS); ++i) {
      ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
      tickets += broadcast ? WAITERS : 1;
      ASSERT_EQ(broadcast ? pthread_cond_broadcast(&cond_) : pthread_cond_signal(&cond_), 0);
      ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    }
    gate_open = true;

    EXPECT_TRUE(finish_all(waiters));
    for (const worker& waiter : waiters) EXPECT_EQ(waiter.result, 0);
    EXPECT_TRUE(nobody_waits());
  }
}

// Eight waiters, a broadcast per round as soon as all eight are counted, so
// that some of them have often let the mutex go without reaching the
// semaphore yet, while those released by the round before come back to
// wait again.  Every waiter must see every round, with untimed and with
// timed waits.
TEST_F(Cond, BroadcastInRoundsReleasesEveryWaiterEveryRound) {
  constexpr int WAITERS = 8;
  constexpr int ROUNDS = 3000;
  constexpr std::int64_t FAR_AHEAD_MS = 600000;
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed waits" : "untimed waits");
    std::atomic<int> counted{0};
    int round = 0;  // guarded by mutex_, as is stop
    bool stop = false;
    worker waiters[WAITERS];
    for (worker& waiter : waiters) {
      waiter.start([&] {
        const timespec far = from_now(FAR_AHEAD_MS);
        pthread_mutex_lock(&mutex_);
        for (int mine = 1; mine <= ROUNDS && !stop; ++mine) {
          counted.fetch_add(1);
          while (round < mine && !stop) {
            const int result = timed ? pthread_cond_timedwait(&cond_, &mutex_, &far)
                                     : pthread_cond_wait(&cond_, &mutex_);
            // A timed wait that fails has let the mutex go.
            if (result != 0) return result;
          }
        }
        pthread_mutex_unlock(&mutex_);
        return 0;
      });
    }
    int stranded_in_round = 0;
    for (int next = 1; next <= ROUNDS; ++next) {
      if (!spin_until([&] { return counted.load() == WAITERS * next; })) {
        stranded_in_round = next - 1;
        break;
      }
      ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
      round = next;
      ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
      ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    }
    EXPECT_EQ(stranded_in_round, 0);
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    stop = true;
    ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    EXPECT_TRUE(finish_all(waiters));
    for (const worker& waiter : waiters) EXPECT_EQ(waiter.result, 0);
    EXPECT_TRUE(nobody_waits());
  }
}

// A deadline already past, or none at all, only collects a stored post;
// the time-out leaves the mutex released.
TEST_F(Cond, TimedWaitWithoutTimeLeftTimesOutWithoutTheMutex) {
  const timespec past = from_now(-1500);
  const timespec* deadlines[] = {&past, nullptr};
  for (const timespec* deadline : deadlines) {
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    errno = 0;
    EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, deadline), ETIMEDOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_FALSE(caller_holds_mutex());
    pthread_mutex_unlock(&mutex_);
  }
  EXPECT_EQ(cond_->waiters.load(), 0);
}

TEST_F(Cond, TimedWaitAheadTimesOutWhenNobodySignals) {
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  const timespec deadline = from_now(100);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, &deadline), ETIMEDOUT);
  timeval now{};
  gettimeofday(&now, nullptr);
  // The wait lasted until the deadline, to the millisecond it was given.
  const std::int64_t left_ms =
      (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec / 1000 - now.tv_usec) / 1000;
  EXPECT_LE(left_ms, 1);
}

// Ahead by one second, and ahead by more than a 32-bit millisecond
// time-out can hold: both wait until the signal comes, neither times out
// at once nor wraps to a short wait.
TEST_F(Cond, TimedWaitAheadReturnsHoldingTheMutexWhenSignalled) {
  const std::int64_t aheads_ms[] = {1000, 40LL * 24 * 3600 * 1000};
  for (const std::int64_t ahead : aheads_ms) {
    std::atomic<bool> signalled{false};
    bool go = false;
    worker signaller;
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    signaller.start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_mutex_lock(&mutex_);
      go = true;
      signalled.store(true);
      pthread_cond_signal(&cond_);
      pthread_mutex_unlock(&mutex_);
      return 0;
    });
    const timespec deadline = from_now(ahead);
    int result = 0;
    while (!go && result == 0) result = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    EXPECT_EQ(result, 0) << "ahead " << ahead;
    EXPECT_TRUE(signalled.load());
    EXPECT_TRUE(caller_holds_mutex());
    ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    ASSERT_TRUE(signaller.finish());
  }
}

// Stops the thread it runs on until somebody resumes it: a signaller held
// back just after it leaves the guard of a signal call, where a signal
// that arrived while it was inside is delivered.
std::atomic<bool> handler_saw_queue_empty{false};
std::atomic<cond_record*> record_watched{nullptr};
void suspend_self_handler(int) {
  handler_saw_queue_empty.store(__atomic_load_n(&record_watched.load()->oldest, __ATOMIC_ACQUIRE) ==
                                nullptr);
  pthread_suspend_np(pthread_self());
}

// A signaller held back between taking a timed waiter off the queue and
// the rest of its call, and kept stopped there: the waiter still returns,
// signalled, while the signaller stays stopped.  The signaller is thread 1,
// where a signal sent while it is inside the call's guard waits for the
// guard's end; a helper holds the guard until the signaller is inside, so
// that the signal arrives there.
TEST_F(Cond, TimedWaiterReturnsWhileItsSignallerIsHeldBack) {
  constexpr std::int64_t DEADLINE_AHEAD_MS = 500;
  constexpr auto INSIDE_THE_CALL = std::chrono::milliseconds(100);
  ASSERT_EQ(signal(SIGUSR1, suspend_self_handler), SIG_DFL);
  record_watched.store(cond_);
  handler_saw_queue_empty.store(false);
  pthread_t signaller = pthread_self();

  worker waiter;
  waiter.start([&] {
    const timespec deadline = from_now(DEADLINE_AHEAD_MS);
    pthread_mutex_lock(&mutex_);
    const int result = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
    if (result == 0) pthread_mutex_unlock(&mutex_);
    return result;
  });
  ASSERT_TRUE(wait_until([&] { return waiter.asleep_in_wait(); }));

  std::atomic<bool> guard_held{false};
  std::atomic<bool> signalling{false};
  std::atomic<bool> returned_while_held_back{false};
  worker helper;
  helper.start([&] {
    std::uint32_t free = tarnwell::COND_GUARD_FREE;
    while (!cond_->guard.compare_exchange_weak(free, tarnwell::COND_GUARD_HELD)) {
      free = tarnwell::COND_GUARD_FREE;
    }
    guard_held.store(true);
    wait_until([&] { return signalling.load(); });
    std::this_thread::sleep_for(INSIDE_THE_CALL);
    pthread_kill(signaller, SIGUSR1);
    // Let the signal reach the signaller while it still waits for the guard.
    std::this_thread::sleep_for(INSIDE_THE_CALL);
    cond_->guard.store(tarnwell::COND_GUARD_FREE);
    if (wait_until([&] { return signaller->state.load() == tarnwell::THREAD_SUSPENDED; })) {
      returned_while_held_back.store(wait_until([&] { return waiter.done.load(); }));
    }
    pthread_resume_np(signaller);
    return 0;
  });
  ASSERT_TRUE(wait_until([&] { return guard_held.load(); }));
  signalling.store(true);
  EXPECT_EQ(pthread_cond_signal(&cond_), 0);
  signal(SIGUSR1, SIG_DFL);

  EXPECT_TRUE(helper.finish());
  EXPECT_TRUE(waiter.finish());
  EXPECT_TRUE(handler_saw_queue_empty.load()) << "the signal came before the release";
  EXPECT_TRUE(returned_while_held_back.load());
  EXPECT_EQ(waiter.result, 0);
  EXPECT_TRUE(nobody_waits());
}

TEST_F(Cond, WaitWithoutAMutexTouchesNoMutex) {
  worker waiter;
  waiter.start([&] { return pthread_cond_wait(&cond_, nullptr); });
  ASSERT_TRUE(wait_for_waiters(1));
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  ASSERT_TRUE(waiter.finish());
  EXPECT_EQ(waiter.result, 0);
}

// The failed unlock is ignored; the wait then takes the mutex as usual.
TEST_F(Cond, WaitByAThreadNotHoldingTheMutexReturnsHoldingIt) {
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  worker waiter;
  bool held = false;
  waiter.start([&] {
    const int result = pthread_cond_wait(&cond_, &mutex_);
    held = caller_holds_mutex();
    pthread_mutex_unlock(&mutex_);
    return result;
  });
  ASSERT_TRUE(waiter.finish());
  EXPECT_EQ(waiter.result, 0);
  EXPECT_TRUE(held);
}

TEST_F(Cond, InvalidHandlesAreRefusedByEveryCall) {
  pthread_cond_t null_handle = nullptr;
  pthread_cond_t* handles[] = {nullptr, &null_handle};
  const timespec deadline = from_now(0);
  for (pthread_cond_t* c : handles) {
    const std::function<int()> calls[] = {
        [&] { return pthread_cond_signal(c); },
        [&] { return pthread_cond_broadcast(c); },
        [&] { return pthread_cond_wait(c, &mutex_); },
        [&] { return pthread_cond_timedwait(c, &mutex_, &deadline); },
        [&] { return pthread_cond_destroy(c); },
    };
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    for (const auto& call : calls) {
      errno = 0;
      EXPECT_EQ(call(), -1);
      EXPECT_EQ(errno, EINVAL);
    }
    // A refused wait has not released the mutex.
    EXPECT_TRUE(caller_holds_mutex());
    ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  }
  EXPECT_EQ(pthread_cond_init(nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A destroyed condition is a null handle.
TEST_F(Cond, DestroyedConditionRefusesEveryCall) {
  ASSERT_EQ(pthread_cond_destroy(&cond_), 0);
  EXPECT_EQ(cond_, nullptr);
  errno = 0;
  EXPECT_EQ(pthread_cond_signal(&cond_), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(pthread_cond_destroy(&cond_), -1);
}

// Waiters wait for a flag that never comes: destroy releases them, and the
// record is freed only after they have let go of it, even when the caller
// destroys while holding the mutex that they need to take back.  Each
// returns normally, holding the mutex.
TEST_F(Cond, DestroyWhileThreadsWaitReleasesThem) {
  constexpr int WAITERS = 2;
  worker waiters[WAITERS];
  for (worker& waiter : waiters) {
    waiter.start([&] {
      pthread_mutex_lock(&mutex_);
      int result = pthread_cond_wait(&cond_, &mutex_);
      if (result == 0 && !caller_holds_mutex()) result = -100;
      pthread_mutex_unlock(&mutex_);
      return result;
    });
  }
  ASSERT_TRUE(
      wait_until([&] { return waiters[0].asleep_in_wait() && waiters[1].asleep_in_wait(); }));
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  EXPECT_EQ(pthread_cond_destroy(&cond_), 0);
  EXPECT_EQ(cond_, nullptr);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  for (worker& waiter : waiters) {
    ASSERT_TRUE(waiter.finish());
    EXPECT_EQ(waiter.result, 0);
  }
}

// The usual end of a condition: broadcast, unlock, destroy, free.  Two
// waiters are asleep and two have let the mutex go without reaching their
// semaphore yet: all four return normally, holding the mutex, and none of
// them touches the record after the destroy (the sanitizer build sees any
// late touch).
TEST_F(Cond, DestroyRightAfterABroadcastReleasesEveryWaiterNormally) {
  constexpr int ON_TIME = 2;
  constexpr int LATE = 2;
  install_gate();
  bool go = false;  // guarded by mutex_
  worker waiters[ON_TIME + LATE];
  for (int i = 0; i < ON_TIME + LATE; ++i) {
    const bool late = i >= ON_TIME;
    waiters[i].start([&, late] {
      pthread_mutex_lock(&mutex_);
      late_to_the_semaphore = late;
      int result = 0;
      while (!go && result == 0) result = pthread_cond_wait(&cond_, &mutex_);
      if (result == 0 && !caller_holds_mutex()) result = -100;
      pthread_mutex_unlock(&mutex_);
      return result;
    });
    if (!late) {
      ASSERT_TRUE(wait_until([&] { return waiters[i].asleep_in_wait(); }));
    }
  }
  ASSERT_TRUE(wait_until([] { return held_at_gate.load() == LATE; }));
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  go = true;
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  gate_open = true;
  EXPECT_EQ(pthread_cond_destroy(&cond_), 0);
  for (worker& waiter : waiters) {
    ASSERT_TRUE(waiter.finish());
    EXPECT_EQ(waiter.result, 0);
  }
}

TEST_F(Cond, WaitShowsCondWaitStateWithTheConditionAsWaitObject) {
  worker waiter;
  waiter.start([&] { return pthread_cond_wait(&cond_, nullptr); });
  ASSERT_TRUE(wait_until([&] {
    return waiter.thread != nullptr && waiter.thread->state.load() == tarnwell::THREAD_COND_WAIT;
  }));
  EXPECT_EQ(waiter.thread->wait_object.load(), reinterpret_cast<std::uintptr_t>(&cond_));
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  ASSERT_TRUE(waiter.finish());
  EXPECT_EQ(waiter.thread->state.load(), tarnwell::THREAD_DEAD);
}

// Every thread that waits gets a wake-up semaphore of its own: threads
// that wait (signalled or timed out) and end leave no semaphore behind.
TEST_F(Cond, ThreadsThatWaitAndEndLeaveNoSemaphoreOpen) {
  constexpr int THREADS = 300;
  ASSERT_NE(pthread_self(), nullptr);
  const unsigned open_before = platform::inspect::open_semaphores();
  for (int i = 0; i < THREADS; ++i) {
    worker waiter;
    waiter.start([&] {
      pthread_mutex_lock(&mutex_);
      const int timed_out = pthread_cond_timedwait(&cond_, &mutex_, nullptr);
      pthread_mutex_lock(&mutex_);
      pthread_cond_signal(&cond_);
      const int signalled = pthread_cond_wait(&cond_, &mutex_);
      pthread_mutex_unlock(&mutex_);
      return timed_out == ETIMEDOUT && signalled == 0 ? 0 : -1;
    });
    ASSERT_TRUE(waiter.finish());
    ASSERT_EQ(waiter.result, 0);
  }
  EXPECT_EQ(platform::inspect::open_semaphores(), open_before);
}

TEST(CondInit, NoMemoryAnswersEnomemAndLeavesTheHandle) {
  // Adopted first, so that the fault meets the condition's own needs.
  ASSERT_NE(pthread_self(), nullptr);
  pthread_cond_t c = reinterpret_cast<pthread_cond_t>(0x10);
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  errno = 0;
  EXPECT_EQ(pthread_cond_init(&c, nullptr), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(c, reinterpret_cast<pthread_cond_t>(0x10));
  platform::faults::reset();
}

// A thread's first wait makes its wake-up semaphore.  When none can be
// made the wait is refused before it lets the mutex go; the next wait
// tries again.
TEST_F(Cond, WaitWithoutAWakeUpSemaphoreIsRefusedHoldingTheMutex) {
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  worker waiter;
  int refused = 0;
  int refused_errno = 0;
  bool held_after_refusal = false;
  waiter.start([&] {
    pthread_mutex_lock(&mutex_);
    platform::faults::fail_next(platform::faults::fault::event_semaphore_creation, 1);
    refused = pthread_cond_wait(&cond_, &mutex_);
    refused_errno = errno;
    held_after_refusal = caller_holds_mutex();
    const int result = pthread_cond_wait(&cond_, &mutex_);
    pthread_mutex_unlock(&mutex_);
    return result;
  });
  ASSERT_TRUE(waiter.finish());
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(refused_errno, ENOMEM);
  EXPECT_TRUE(held_after_refusal);
  EXPECT_EQ(waiter.result, 0) << "the stored signal is still there for the next wait";
  EXPECT_TRUE(nobody_waits());
}

TEST(CondAttr, InitDestroyAndTheTypeThatInitRefuses) {
  pthread_condattr_t attr = nullptr;
  ASSERT_EQ(pthread_condattr_init(&attr), 0);
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->type, 0u);
  pthread_cond_t c = nullptr;
  ASSERT_EQ(pthread_cond_init(&c, &attr), 0);
  EXPECT_EQ(pthread_cond_destroy(&c), 0);

  attr->type = 1;
  c = reinterpret_cast<pthread_cond_t>(0x10);
  errno = 0;
  EXPECT_EQ(pthread_cond_init(&c, &attr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(c, reinterpret_cast<pthread_cond_t>(0x10));

  EXPECT_EQ(pthread_condattr_destroy(&attr), 0);
  EXPECT_EQ(attr, nullptr);
  EXPECT_EQ(pthread_condattr_destroy(&attr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(pthread_condattr_init(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
