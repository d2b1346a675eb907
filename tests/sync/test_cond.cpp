// Condition variables: stored posts, broadcast (also to waiters that have
// not reached the semaphore yet), the timed waits and their arithmetic,
// waits without a mutex, refusals, and destroy while threads wait.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include <tarnwell.h>

#include <platform/faults.h>
#include <platform/inspect.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "sync/cond_record.h"

namespace {

constexpr auto WAIT_LIMIT = std::chrono::seconds(10);
constexpr int FAST_MUTEX_HELD_BY_CALLER = 16;  // trylock's answer to its holder

template <typename Predicate>
bool wait_until(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

timespec from_now(std::int64_t milliseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::int64_t total_us = now.tv_usec + milliseconds * 1000;
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + total_us / 1000000;
  deadline.tv_nsec = (total_us % 1000000) * 1000;
  if (deadline.tv_nsec < 0) {
    deadline.tv_nsec += 1000000000;
    deadline.tv_sec -= 1;
  }
  return deadline;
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
};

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
  bool waiters_and_stragglers_are_gone() {
    const std::uint64_t word = cond_->waiters.load();
    return tarnwell::cond_waiter_count(word) == 0 && tarnwell::cond_straggler_count(word) == 0;
  }
  // True when every worker ended by itself.  One still waiting after the
  // limit is signalled out, so that the test ends either way.
  template <std::size_t N>
  bool finish_all(worker (&workers)[N]) {
    bool by_themselves = true;
    for (worker& w : workers) {
      if (w.finish()) continue;
      by_themselves = false;
      spin_until([&] {
        pthread_cond_signal(&cond_);
        return w.done.load();
      });
      w.finish();
    }
    return by_themselves;
  }
  bool wait_for_waiters(int count) {
    return wait_until([&] { return tarnwell::cond_waiter_count(cond_->waiters.load()) == count; });
  }

  pthread_cond_t cond_ = nullptr;
  pthread_mutex_t mutex_ = nullptr;
};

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
  EXPECT_EQ(tarnwell::cond_waiter_count(cond_->waiters.load()), 0);
}

TEST_F(Cond, BroadcastWithNobodyWaitingPostsNothing) {
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, nullptr), ETIMEDOUT);
}

// Stands in for the semaphore wait of event_wait_hook: a thread marked late
// is held at a gate after the condition counted it and let its mutex go,
// before it reaches the semaphore.
thread_local bool late_to_the_semaphore = false;
std::atomic<int> held_at_gate{0};
std::atomic<bool> gate_open{false};

std::uint32_t gated_wait(std::uint32_t handle, std::uint32_t timeout_ms) {
  if (late_to_the_semaphore) {
    late_to_the_semaphore = false;
    held_at_gate.fetch_add(1);
    wait_until([] { return gate_open.load(); });
  }
  return os2::DosWaitEventSem(handle, timeout_ms);
}

// One waiter blocked on the semaphore and two that reach it only after the
// broadcast: posts made while they were away would collapse into one stored
// post, and one of them would sleep for ever.
TEST_F(Cond, BroadcastReleasesWaitersThatReachTheSemaphoreAfterIt) {
  constexpr int LATE = 2;
  held_at_gate = 0;
  gate_open = false;
  pthread_setfuncs(nullptr, &gated_wait);
  bool go = false;
  const auto wait_for_go = [&](bool late) {
    return [&, late] {
      pthread_mutex_lock(&mutex_);
      late_to_the_semaphore = late;
      int result = 0;
      while (!go && result == 0) result = pthread_cond_wait(&cond_, &mutex_);
      pthread_mutex_unlock(&mutex_);
      return result;
    };
  };
  worker waiters[1 + LATE];
  waiters[0].start(wait_for_go(false));
  ASSERT_TRUE(wait_until(
      [&] { return platform::inspect::semaphore_waiters(cond_->event.load()) == 1; }));
  for (int i = 1; i <= LATE; ++i) waiters[i].start(wait_for_go(true));
  ASSERT_TRUE(wait_until([] { return held_at_gate.load() == LATE; }));

  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  go = true;
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  gate_open = true;

  EXPECT_TRUE(finish_all(waiters));
  for (const worker& waiter : waiters) EXPECT_EQ(waiter.result, 0);
  EXPECT_TRUE(waiters_and_stragglers_are_gone());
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
    EXPECT_TRUE(waiters_and_stragglers_are_gone());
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
  EXPECT_EQ(tarnwell::cond_waiter_count(cond_->waiters.load()), 0);
}

TEST_F(Cond, TimedWaitAheadTimesOutWhenNobodySignals) {
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  const timespec deadline = from_now(100);
  EXPECT_EQ(pthread_cond_timedwait(&cond_, &mutex_, &deadline), ETIMEDOUT);
  timeval now{};
  gettimeofday(&now, nullptr);
  // The wait lasted until the deadline, to the millisecond it was given.
  const std::int64_t left_ms = (deadline.tv_sec - now.tv_sec) * 1000 +
                               (deadline.tv_nsec / 1000 - now.tv_usec) / 1000;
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

// The waiters are released one by one until the semaphore closes, and the
// record is freed only after they have let go of it, even when the caller
// destroys while holding the mutex that they need to take back.
TEST_F(Cond, DestroyWhileThreadsWaitReleasesThem) {
  constexpr int WAITERS = 2;
  worker waiters[WAITERS];
  for (worker& waiter : waiters) {
    waiter.start([&] {
      pthread_mutex_lock(&mutex_);
      const int result = pthread_cond_wait(&cond_, &mutex_);
      pthread_mutex_unlock(&mutex_);
      return result;
    });
  }
  ASSERT_TRUE(wait_for_waiters(WAITERS));
  ASSERT_TRUE(wait_until([&] {
    return waiters[0].thread->state.load() == tarnwell::THREAD_COND_WAIT &&
           waiters[1].thread->state.load() == tarnwell::THREAD_COND_WAIT;
  }));
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  EXPECT_EQ(pthread_cond_destroy(&cond_), 0);
  EXPECT_EQ(cond_, nullptr);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  for (worker& waiter : waiters) {
    ASSERT_TRUE(waiter.finish());
    EXPECT_EQ(waiter.result, 0);
  }
}

// Right after a broadcast, with stragglers still handing posts on and two
// of them not at the semaphore yet: destroy frees the record only after all
// of them have let go of it (the sanitizer build sees any late touch).  A
// late one that meets the closed semaphore fails its wait.
TEST_F(Cond, DestroyRightAfterABroadcastOutlastsItsStragglers) {
  constexpr int ON_TIME = 2;
  constexpr int LATE = 2;
  held_at_gate = 0;
  gate_open = false;
  pthread_setfuncs(nullptr, &gated_wait);
  worker waiters[ON_TIME + LATE];
  for (int i = 0; i < ON_TIME + LATE; ++i) {
    const bool late = i >= ON_TIME;
    waiters[i].start([&, late] {
      pthread_mutex_lock(&mutex_);
      late_to_the_semaphore = late;
      const int result = pthread_cond_wait(&cond_, &mutex_);
      pthread_mutex_unlock(&mutex_);
      return result;
    });
    if (!late) {
      ASSERT_TRUE(wait_until(
          [&] { return platform::inspect::semaphore_waiters(cond_->event.load()) == static_cast<unsigned>(i) + 1; }));
    }
  }
  ASSERT_TRUE(wait_until([] { return held_at_gate.load() == LATE; }));
  ASSERT_EQ(pthread_mutex_lock(&mutex_), 0);
  ASSERT_EQ(pthread_cond_broadcast(&cond_), 0);
  gate_open = true;
  EXPECT_EQ(pthread_cond_destroy(&cond_), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex_), 0);
  for (worker& waiter : waiters) {
    ASSERT_TRUE(waiter.finish());
    EXPECT_TRUE(waiter.result == 0 || waiter.result == -1) << waiter.result;
  }
}

TEST_F(Cond, WaitShowsCondWaitStateWithTheConditionAsWaitObject) {
  worker waiter;
  waiter.start([&] { return pthread_cond_wait(&cond_, nullptr); });
  ASSERT_TRUE(wait_until([&] { return waiter.thread != nullptr &&
                                      waiter.thread->state.load() == tarnwell::THREAD_COND_WAIT; }));
  EXPECT_EQ(waiter.thread->wait_object.load(), reinterpret_cast<std::uintptr_t>(&cond_));
  ASSERT_EQ(pthread_cond_signal(&cond_), 0);
  ASSERT_TRUE(waiter.finish());
  EXPECT_EQ(waiter.thread->state.load(), tarnwell::THREAD_DEAD);
}

TEST(CondInit, ResourceShortagesAnswerEnomemAndLeaveTheHandle) {
  // Adopted first, so that the fault meets the condition's own needs.
  ASSERT_NE(pthread_self(), nullptr);
  const platform::faults::fault shortages[] = {platform::faults::fault::event_semaphore_creation,
                                               platform::faults::fault::allocation};
  for (const auto shortage : shortages) {
    pthread_cond_t c = reinterpret_cast<pthread_cond_t>(0x10);
    platform::faults::fail_next(shortage, 1);
    errno = 0;
    EXPECT_EQ(pthread_cond_init(&c, nullptr), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(c, reinterpret_cast<pthread_cond_t>(0x10));
    platform::faults::reset();
  }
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
