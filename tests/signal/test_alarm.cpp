// alarm: one alarm per thread, kept by the timer thread and sent to the
// thread that armed it.  Deadlines are whole seconds of time(), so an alarm
// of n seconds fires between n - 1 and n + 1 seconds after the call.
#include <platform/inspect.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/time.h>

#include <chrono>
#include <climits>
#include <string>

#include <tarnwell.h>

#include "child_capture.h"
#include "test_kill_support.h"

namespace {

using kill_test::catching;
using kill_test::handlers;
using kill_test::join;
using kill_test::recording_handler;
using kill_test::start_thread;
using kill_test::wait_until;

void catch_alarms() {
  const signal_action action = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGALRM, &action, nullptr), 0);
}

int alarm_runs() { return handlers.runs[SIGALRM].load(); }

unsigned live_threads() { return platform::inspect::live_threads(); }

TEST(Alarm, ZeroWithoutAnAlarmAnswersZeroAndArmsNothing) {
  EXPECT_EQ(alarm(0), 0u);
  EXPECT_EQ(pthread_self()->alarm_time, 0);
  EXPECT_EQ(_alarm(0), 0u);
  EXPECT_EQ(__alarm(0), 0u);
}

// Cancelled at once, an alarm of one second answers what was left (1, or 0
// when time() moved on meanwhile), and never fires.
TEST(Alarm, CancelAnswersWhatWasLeftAndNoSignalComes) {
  catch_alarms();
  EXPECT_EQ(alarm(5), 0u);
  const unsigned left = alarm(0);
  EXPECT_GE(left, 4u);
  EXPECT_LE(left, 5u);
  EXPECT_EQ(alarm(1), 0u);
  EXPECT_LE(alarm(0), 1u);
  EXPECT_EQ(pthread_self()->alarm_time, 0);
  // Well past where it would have fired.
  EXPECT_EQ(_sleep2(2500), 0);
  EXPECT_EQ(alarm_runs(), 0);
}

// Right after time() has moved to a new second, so that whole-second
// answers of calls made within the next second do not depend on where in
// its second the test happened to start.
void start_of_a_second() {
  timeval now{};
  gettimeofday(&now, nullptr);
  const time_t second = now.tv_sec;
  while (now.tv_sec == second) gettimeofday(&now, nullptr);
}

// Sleeps until `after` has gone by since `from`, going back to sleep when a
// signal ends a sleep early.
void sleep_until(std::chrono::steady_clock::time_point from, std::chrono::milliseconds after) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        from + after - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    _sleep2(static_cast<unsigned>(left.count()));
  }
}

TEST(Alarm, CancelledTwoSecondsLaterAnswersThreeAndNoSignalComes) {
  catch_alarms();
  start_of_a_second();
  const auto armed = std::chrono::steady_clock::now();
  EXPECT_EQ(alarm(5), 0u);
  // Two seconds later, in the middle of that second.
  sleep_until(armed, std::chrono::milliseconds(2500));
  EXPECT_EQ(alarm(0), 3u);
  // A second past where it would have fired.
  sleep_until(armed, std::chrono::milliseconds(6000));
  EXPECT_EQ(alarm_runs(), 0);
}

// The second call replaces the first: nothing comes at five seconds, and
// one SIGALRM comes about ten seconds after the second call.
TEST(Alarm, ReplacedAtOnceByALongerOneGivesOneSignalAtTheLaterDeadline) {
  catch_alarms();
  start_of_a_second();
  const auto armed = std::chrono::steady_clock::now();
  EXPECT_EQ(alarm(5), 0u);
  EXPECT_EQ(alarm(10), 5u);
  sleep_until(armed, std::chrono::milliseconds(6000));
  EXPECT_EQ(alarm_runs(), 0) << "the replaced alarm came";
  sleep_until(armed, std::chrono::milliseconds(12000));
  EXPECT_EQ(alarm_runs(), 1);
  EXPECT_EQ(pthread_self()->alarm_time, 0);
}

TEST(Alarm, ReplacingKeepsOneAlarm) {
  catch_alarms();
  EXPECT_EQ(alarm(1), 0u);
  EXPECT_LE(alarm(2), 1u);
  EXPECT_EQ(_pause(), EINTR);
  EXPECT_EQ(alarm_runs(), 1);
  // The replaced alarm does not come as well.
  EXPECT_EQ(_sleep2(2500), 0);
  EXPECT_EQ(alarm_runs(), 1);
}

// Each thread waits in _pause, so the alarm must also wake it.
TEST(Alarm, TwoThreadsAlarmsComeInDeadlineOrderEachOnItsOwnThread) {
  std::atomic<int> order{0};
  std::atomic<int> a_place{0}, b_place{0};
  std::atomic<int> a_pause{0}, b_pause{0};
  std::atomic<pthread_t> a_ran_on{nullptr}, b_ran_on{nullptr};
  auto waiter = [&order](unsigned secs, std::atomic<int>& place, std::atomic<int>& paused,
                         std::atomic<pthread_t>& ran_on) {
    return [&, secs] {
      catch_alarms();
      alarm(secs);
      paused = _pause();
      ran_on = handlers.last_thread[SIGALRM].load();
      place = ++order;
    };
  };
  pthread_t a = start_thread(waiter(3, a_place, a_pause, a_ran_on));
  pthread_t b = start_thread(waiter(1, b_place, b_pause, b_ran_on));
  join(a);
  join(b);
  EXPECT_EQ(b_place.load(), 1);
  EXPECT_EQ(a_place.load(), 2);
  EXPECT_EQ(a_pause.load(), EINTR);
  EXPECT_EQ(b_pause.load(), EINTR);
  EXPECT_EQ(a_ran_on.load(), a);
  EXPECT_EQ(b_ran_on.load(), b);
}

TEST(Alarm, FirstCallsOfTwoThreadsAtOnceMakeOneTimerThread) {
  const unsigned before = live_threads();
  constexpr int racers = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> fired{0};
  std::vector<pthread_t> threads;
  for (int i = 0; i < racers; ++i) {
    threads.push_back(start_thread([&] {
      catch_alarms();
      ready.fetch_add(1);
      while (!go.load()) {
      }
      alarm(1);
      if (_pause() == EINTR) fired.fetch_add(1);
    }));
  }
  ASSERT_TRUE(wait_until([&] { return ready.load() == racers; }));
  go = true;
  for (pthread_t t : threads) join(t);
  EXPECT_EQ(fired.load(), racers);
  EXPECT_EQ(alarm_runs(), racers);
  // One timer thread, made once, is left of them.
  EXPECT_TRUE(wait_until([&] { return live_threads() == before + 1; })) << live_threads();
}

TEST(Alarm, AnAlarmOfAThreadThatEndedIsDropped) {
  catch_alarms();
  join(start_thread([] { alarm(1); }));
  // The dropped alarm would wake this sleep if it came here instead.
  EXPECT_EQ(_sleep2(2500), 0);
  EXPECT_EQ(alarm_runs(), 0);
}

TEST(Alarm, ADeadlinePastWhatTimeCanHoldIsClampedNotWrapped) {
  catch_alarms();
  EXPECT_EQ(alarm(UINT_MAX), 0u);
  // Wrapped into the past, it would fire on the timer thread's next look.
  EXPECT_EQ(_sleep2(1500), 0);
  EXPECT_EQ(alarm_runs(), 0);
  // Clamped to the last second time() can name: years away still.
  constexpr unsigned years = 100u * 1000u * 1000u;
  EXPECT_GT(alarm(0), years);
}

TEST(Alarm, ForkIsRefusedOnceTheTimerThreadExists) {
  alarm(0);
  errno = 0;
  EXPECT_EQ(_fork(), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(Alarm, WithoutAHandlerTheAlarmEndsTheProcessWithItsReport) {
  auto* tid = static_cast<std::atomic<std::uint32_t>*>(
      mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(tid, MAP_FAILED);
  const test_support::child_outcome result = test_support::run_in_child([tid] {
    tid->store(pthread_self()->tid);
    alarm(1);
    _pause();
  });
  ASSERT_FALSE(result.timed_out);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.standard_error,
            "\nProcess terminated by SIGALRM in thread " + std::to_string(tid->load()) + "\n");
  munmap(tid, sizeof(std::atomic<std::uint32_t>));
}

}  // namespace
