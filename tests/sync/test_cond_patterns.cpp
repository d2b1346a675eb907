// Conditions as programs use them, under load: a ping-pong on one
// condition, tickets handed out one signal each to waiters that enter
// together beside thread churn, the returns that one broadcast causes, and
// destroy right after a broadcast.  A lost wake-up shows only in patterns
// like these.  Every wait is bounded; a waiter found stuck is rescued, so
// that the test fails instead of hanging.
#include "cond_support.h"
#include "two_processors.h"

#include <vector>

namespace {

using namespace cond_test;
using test_support::run_on_two_processors;

// Threads made and joined one after another for as long as it runs: every
// creation and exit stops the other threads for a moment.
class thread_churn {
 public:
  thread_churn() {
    runner_.start([this] {
      while (!stop_.load()) {
        pthread_t t = nullptr;
        if (pthread_create(
                &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr) != 0) {
          return -1;
        }
        pthread_join(t, nullptr);
      }
      return 0;
    });
  }
  ~thread_churn() {
    stop_.store(true);
    EXPECT_TRUE(runner_.finish());
    EXPECT_EQ(runner_.result, 0);
  }

 private:
  std::atomic<bool> stop_{false};
  worker runner_;
};

// Two threads hand a turn back and forth on one mutex and one condition:
// set the turn, signal, wait while the turn is not yours.  The signaller
// waits right after it signalled, so it must not take the post meant for
// the thread already waiting.
TEST_F(Cond, PingPongOnOneConditionLosesNoTurn) {
  constexpr int ROUNDS = 30000;
  constexpr std::int64_t FAR_AHEAD_MS = 600000;
  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "timed waits" : "untimed waits");
    int turn = 0;  // guarded by mutex_, as is stop
    bool stop = false;
    std::atomic<int> rounds_done{0};
    worker players[2];
    for (int side = 0; side < 2; ++side) {
      players[side].start([&, side] {
        const timespec far = from_now(FAR_AHEAD_MS);
        pthread_mutex_lock(&mutex_);
        for (int i = 0; i < ROUNDS && !stop; ++i) {
          while (turn != side && !stop) {
            const int result = timed ? pthread_cond_timedwait(&cond_, &mutex_, &far)
                                     : pthread_cond_wait(&cond_, &mutex_);
            if (result != 0) return result;
          }
          turn = 1 - side;
          if (side == 0) rounds_done.fetch_add(1);
          pthread_cond_signal(&cond_);
        }
        pthread_mutex_unlock(&mutex_);
        return 0;
      });
    }
    // Progress is watched, not timed: a round that does not come within the
    // limit is a lost wake-up.
    int seen = 0;
    while (seen < ROUNDS) {
      const bool moved = wait_until([&] { return rounds_done.load() != seen; });
      if (!moved) break;
      seen = rounds_done.load();
    }
    EXPECT_EQ(seen, ROUNDS) << "both players asleep after round " << seen;
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    stop = true;
    ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    EXPECT_TRUE(finish_all(players));
    for (const worker& player : players) EXPECT_EQ(player.result, 0);
    EXPECT_TRUE(nobody_waits());
  }
}

// The wait of event_wait_hook, after giving the processor up: on few
// processors the waiter then often loses it between letting the mutex go
// and sleeping, as a busy machine makes it do now and then.
std::uint32_t wait_after_a_yield(std::uint32_t handle, std::uint32_t timeout_ms) {
  std::this_thread::yield();
  return os2::DosWaitEventSem(handle, timeout_ms);
}

// K waiters enter together and each waits for a ticket; as soon as all of
// them are counted the main thread hands out K tickets, one signal each.
// Some waiters have let the mutex go without sleeping yet when the signals
// come: each signal must still release a waiter of its own.
TEST_F(Cond, TicketsSignalledOneByOneReachEveryWaiter) {
  constexpr int WAITERS = 8;
  constexpr int ROUNDS = 300;
  run_on_two_processors();
  pthread_setfuncs(nullptr, &wait_after_a_yield);
  thread_churn churn;
  std::atomic<int> round{0};
  std::atomic<int> counted{0};
  std::atomic<int> served{0};
  std::atomic<bool> stop{false};
  int tickets = 0;  // guarded by mutex_
  worker waiters[WAITERS];
  for (worker& waiter : waiters) {
    waiter.start([&] {
      for (int mine = 1; mine <= ROUNDS; ++mine) {
        while (round.load() < mine && !stop.load()) std::this_thread::yield();
        if (stop.load()) return 0;
        pthread_mutex_lock(&mutex_);
        counted.fetch_add(1);
        int result = 0;
        while (tickets == 0 && !stop.load() && result == 0) {
          result = pthread_cond_wait(&cond_, &mutex_);
        }
        if (tickets > 0) --tickets;
        pthread_mutex_unlock(&mutex_);
        if (result != 0) return result;
        served.fetch_add(1);
      }
      return 0;
    });
  }
  int stuck_in_round = 0;
  for (int next = 1; next <= ROUNDS && stuck_in_round == 0; ++next) {
    round.store(next);
    if (!spin_until([&] { return counted.load() == WAITERS * next; })) {
      stuck_in_round = next;
      break;
    }
    for (int i = 0; i < WAITERS; ++i) {
      ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
      ++tickets;
      ASSERT_EQ(pthread_cond_signal(&cond_), 0);
      ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    }
    if (!wait_until([&] { return served.load() == WAITERS * next; })) stuck_in_round = next;
  }
  EXPECT_EQ(stuck_in_round, 0) << "a waiter slept on with a ticket left";
  stop.store(true);
  EXPECT_TRUE(finish_all(waiters));
  for (const worker& waiter : waiters) EXPECT_EQ(waiter.result, 0);
}

// Tickets again, half of them collected by waiters whose deadline is a
// millisecond or two ahead, so that their time runs out again and again
// just as a signal takes them off the queue.  Those take a ticket only
// after a signalled return: one that was released but answered a time-out
// would leave a ticket that nobody is signalled for, and the waiters
// without a deadline would sleep on beside it.
TEST_F(Cond, TicketsReachEveryWaiterWhileTimedWaitsRunOutBesideTheSignals) {
  constexpr int WAITERS = 6;
  constexpr int TICKETS = 3000;
  run_on_two_processors();
  thread_churn churn;
  std::atomic<int> served{0};
  std::atomic<int> timed_out{0};
  bool stop = false;  // guarded by mutex_, as is tickets
  int tickets = 0;
  worker waiters[WAITERS];
  for (int i = 0; i < WAITERS; ++i) {
    const bool timed = i % 2 == 0;
    waiters[i].start([&, timed, i] {
      pthread_mutex_lock(&mutex_);
      while (!stop) {
        if (!timed) {
          if (tickets == 0) {
            const int result = pthread_cond_wait(&cond_, &mutex_);
            if (result != 0) return result;
          }
        } else {
          const timespec soon = from_now(1 + i % 2);
          const int result = pthread_cond_timedwait(&cond_, &mutex_, &soon);
          if (result == ETIMEDOUT) {
            timed_out.fetch_add(1);
            pthread_mutex_lock(&mutex_);
            continue;
          }
          if (result != 0) return result;
        }
        if (tickets > 0) {
          --tickets;
          served.fetch_add(1);
        }
      }
      pthread_mutex_unlock(&mutex_);
      return 0;
    });
  }
  int handed_out = 0;
  while (handed_out < TICKETS) {
    for (int i = 0; i < WAITERS; ++i, ++handed_out) {
      ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
      ++tickets;
      ASSERT_EQ(pthread_cond_signal(&cond_), 0);
      ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    }
    if (!wait_until([&] { return served.load() == handed_out; })) break;
  }
  EXPECT_EQ(served.load(), TICKETS) << "a ticket left that nobody was signalled for";
  EXPECT_GT(timed_out.load(), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  stop = true;
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  EXPECT_TRUE(finish_all(waiters));
  for (const worker& waiter : waiters) EXPECT_EQ(waiter.result, 0);
}

// Sixteen waiters that wait again as soon as they return: one broadcast
// releases each of them once, and nothing else wakes anybody.
TEST_F(Cond, OneBroadcastGivesOneReturnPerWaiter) {
  constexpr int WAITERS = 16;
  std::atomic<int> returns{0};
  bool stop = false;  // guarded by mutex_
  worker waiters[WAITERS];
  for (worker& waiter : waiters) {
    waiter.start([&] {
      pthread_mutex_lock(&mutex_);
      while (!stop) {
        const int result = pthread_cond_wait(&cond_, &mutex_);
        if (result != 0) return result;
        if (!stop) returns.fetch_add(1);
      }
      pthread_mutex_unlock(&mutex_);
      return 0;
    });
  }
  const auto all_asleep = [&] {
    for (const worker& waiter : waiters) {
      if (!waiter.asleep_in_wait()) return false;
    }
    return true;
  };
  ASSERT_TRUE(wait_until(all_asleep));
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_TRUE(wait_until([&] { return returns.load() >= WAITERS && all_asleep(); }));
  EXPECT_EQ(returns.load(), WAITERS);
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  stop = true;
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  EXPECT_TRUE(finish_all(waiters));
}

// Round after round, a fresh condition, waiters that have just been
// counted (some asleep, some on their way), then broadcast, unlock, destroy:
// every waiter returns normally, holding the mutex.
TEST_F(Cond, DestroyRightAfterABroadcastInRounds) {
  constexpr int WAITERS = 4;
  constexpr int ROUNDS = 150;
  pthread_setfuncs(nullptr, &wait_after_a_yield);
  for (int r = 0; r < ROUNDS; ++r) {
    pthread_cond_t cond = nullptr;
    ASSERT_EQ(pthread_cond_init(&cond, nullptr), 0);
    bool go = false;  // guarded by mutex_
    std::atomic<int> counted{0};
    worker waiters[WAITERS];
    for (worker& waiter : waiters) {
      waiter.start([&] {
        pthread_mutex_lock(&mutex_);
        counted.fetch_add(1);
        int result = 0;
        while (!go && result == 0) result = pthread_cond_wait(&cond, &mutex_);
        if (result == 0 && !caller_holds_mutex()) result = -100;
        pthread_mutex_unlock(&mutex_);
        return result;
      });
    }
    ASSERT_TRUE(spin_until([&] { return counted.load() == WAITERS; }));
    ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
    go = true;
    ASSERT_EQ(pthread_cond_broadcast(&cond), 0);
    ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
    ASSERT_EQ(pthread_cond_destroy(&cond), 0);
    for (worker& waiter : waiters) {
      ASSERT_TRUE(waiter.finish());
      ASSERT_EQ(waiter.result, 0) << "round " << r;
    }
  }
}

}  // namespace
