// _sleep and _sleep2: sleeps that run to their end, or that a signal ends.
#include <platform/faults.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "io_support.h"

namespace {

TEST(Sleep, ZeroAndShortSleepsRunToTheirEnd) {
  EXPECT_EQ(_sleep(0), 0);
  EXPECT_EQ(_sleep2(0), 0);
  EXPECT_EQ(_sleep2(20), 0);
  EXPECT_EQ(__sleep2(1), 0);
  EXPECT_EQ(_sleep(1), 0);
  EXPECT_EQ(__sleep(0), 0);
}

struct interrupted_sleep {
  const char* name;
  int (*sleep)();
};

// A sleep long enough that only the signal can end it within a test.
const interrupted_sleep interrupted_sleeps[] = {
    {"_sleep2 of ten seconds", [] { return _sleep2(10000); }},
    {"_sleep2 without a limit", [] { return _sleep2(0xFFFFFFFFu); }},
    {"_sleep of ten seconds", [] { return _sleep(10); }},
    {"sleep of ten seconds, POSIX's spelling of _sleep", [] { return sleep(10); }},
};

TEST(Sleep, PthreadKillEndsTheSleepAfterTheHandlerRan) {
  for (const interrupted_sleep& c : interrupted_sleeps) {
    io_test::usr1_log.runs = 0;
    std::atomic<int> result{-1};
    std::atomic<int> error{0};
    std::atomic<int> handler_runs_at_return{-1};
    pthread_t sleeper = io_test::start_thread([&] {
      io_test::catch_usr1();
      result = c.sleep();
      error = errno;
      handler_runs_at_return = io_test::usr1_log.runs.load();
    });
    ASSERT_TRUE(io_test::wait_for_state(sleeper, tarnwell::THREAD_SLEEP_WAIT)) << c.name;
    ASSERT_EQ(pthread_kill(sleeper, SIGUSR1), 0);
    io_test::join(sleeper);
    EXPECT_EQ(result.load(), EINTR) << c.name;
    EXPECT_EQ(error.load(), EINTR) << c.name;
    EXPECT_EQ(handler_runs_at_return.load(), 1) << c.name;
  }
}

// Without an event semaphore the plain system sleep stands in: it does
// sleep, and no signal ends it.
TEST(Sleep, WithoutASemaphoreThePlainSleepRunsThroughASignal) {
  struct fallback {
    const char* name;
    int (*sleep)();
  } const fallbacks[] = {
      {"_sleep2", [] { return _sleep2(300); }},
      {"_sleep", [] { return _sleep(1); }},
  };
  for (const fallback& c : fallbacks) {
    std::atomic<bool> caught{false};
    std::atomic<int> result{-1};
    pthread_t sleeper = io_test::start_thread([&] {
      io_test::catch_usr1();
      caught = true;
      platform::faults::fail_next(platform::faults::fault::event_semaphore_creation, 1);
      result = c.sleep();
    });
    ASSERT_TRUE(io_test::wait_until([&] { return caught.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pthread_kill(sleeper, SIGUSR1), 0);
    io_test::join(sleeper);
    EXPECT_EQ(result.load(), 0) << c.name;
  }
}

// A ping-pong of signals into short sleeps: every sleep ends with 0 or
// EINTR, and none is left asleep by a signal that came as it began.
TEST(Sleep, SignalsAimedAtShortSleepsAreNeverLost) {
  constexpr int rounds = 300;
  std::atomic<int> round{0};
  std::atomic<int> bad_results{0};
  std::atomic<bool> done{false};
  pthread_t sleeper = io_test::start_thread([&] {
    io_test::catch_usr1();
    for (int i = 0; i < rounds; ++i) {
      const int runs_before = io_test::usr1_log.runs.load();
      round = i + 1;
      // Long enough to fail the test's time limit if signals were lost.
      const int result = _sleep2(i % 2 == 0 ? 1 : 60000);
      if (result != 0 && result != EINTR) bad_results.fetch_add(1);
      if (result == EINTR && io_test::usr1_log.runs.load() == runs_before) bad_results.fetch_add(1);
      // Odd rounds end only by the signal of their own round.
      if (i % 2 == 1) {
        while (io_test::usr1_log.runs.load() == runs_before) _sleep2(60000);
      }
    }
    done = true;
  });
  for (int i = 1; i <= rounds; i += 2) {
    ASSERT_TRUE(io_test::wait_until([&] { return round.load() >= i + 1; }));
    ASSERT_EQ(pthread_kill(sleeper, SIGUSR1), 0);
  }
  ASSERT_TRUE(io_test::wait_until([&] { return done.load(); }));
  io_test::join(sleeper);
  EXPECT_EQ(bad_results.load(), 0);
}

}  // namespace
