// Mutexes as programs use them, under load: many threads on two
// processors taking one mutex around a tiny critical section, with the
// guarded data beside the handle, while their waits are suspended, resumed
// and sent signals.  A lost wake-up shows only in patterns like this one.
// Progress is watched, never timed: a stretch with no critical section
// done within the limit is a hang, and the test fails instead of hanging.
#include "cond_support.h"

#include <atomic>
#include <cstdint>

#include "sync/mutex.h"
#include "two_processors.h"

namespace {

using namespace cond_test;

constexpr int CONTENDERS = 8;
// Turns of the main thread: each suspends, resumes and signals one
// contender and then waits for the count to move.
constexpr int TURNS = 200;

// The handle and what it guards side by side, as programs write them.
struct guarded {
  pthread_mutex_t mutex = nullptr;
  std::uint64_t count = 0;  // guarded by mutex
  bool inside = false;      // guarded by mutex
  std::atomic<bool> overlap{false};
};
guarded shared;
std::atomic<bool> stop{false};
std::atomic<std::uint64_t> rounds_done{0};
std::atomic<int> signals_delivered{0};

void count_signal(int sig) {
  signals_delivered.fetch_add(1);
  signal(sig, SIG_ACKNOWLEDGE);
}

int contend() {
  if (signal(SIGUSR1, count_signal) == SIG_ERR) return -1;
  std::uint64_t rounds = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    if (pthread_mutex_lock(&shared.mutex) != 0) return -1;
    if (shared.inside) shared.overlap.store(true);
    shared.inside = true;
    ++shared.count;
    shared.inside = false;
    if (pthread_mutex_unlock(&shared.mutex) != 0) return -1;
    ++rounds;
  }
  rounds_done.fetch_add(rounds);
  return 0;
}

std::uint64_t count_now() {
  EXPECT_EQ(pthread_mutex_lock(&shared.mutex), 0);
  const std::uint64_t now = shared.count;
  EXPECT_EQ(pthread_mutex_unlock(&shared.mutex), 0);
  return now;
}

TEST(MutexUnderLoad, ContendersOnTwoProcessorsBesideSuspensionsAndSignalsLoseNoWakeUp) {
  test_support::run_on_two_processors();
  ASSERT_EQ(pthread_mutex_init(&shared.mutex, nullptr), 0);
  worker contenders[CONTENDERS];
  for (worker& w : contenders) w.start(contend);

  std::uint64_t seen = 0;
  int turn = 0;
  for (; turn < TURNS; ++turn) {
    const pthread_t target = contenders[turn % CONTENDERS].thread;
    if (pthread_suspend_np(target) == 0) {
      std::this_thread::yield();
      EXPECT_EQ(pthread_resume_np(target), 0);
    }
    EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
    const bool moved = wait_until([&] { return count_now() != seen; });
    if (!moved) break;
    seen = count_now();
  }
  EXPECT_EQ(turn, TURNS) << "no critical section done after " << seen;
  stop.store(true);

  for (worker& w : contenders) {
    EXPECT_TRUE(w.finish());
    EXPECT_EQ(w.result, 0);
  }
  EXPECT_FALSE(shared.overlap.load());
  EXPECT_EQ(shared.count, rounds_done.load());
  EXPECT_GT(signals_delivered.load(), 0);
  // Every wait counted itself out again: the mutex can be destroyed.
  EXPECT_EQ(platform::inspect::semaphore_waiters(shared.mutex->semaphore), 0u);
  EXPECT_EQ(pthread_mutex_destroy(&shared.mutex), 0);
}

}  // namespace
