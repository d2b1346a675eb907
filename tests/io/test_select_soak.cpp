// A soak of the waits that a signal ends: threads in select on sockets that
// become ready at random and threads in _sleep2, all signalled at random,
// and signals to the whole process among them, which thread 1 takes.
// Every call must end with a sound result and every handler must run on
// the thread its signal was meant for, never on a polling thread;
// afterwards no request block is left, no polling thread is left running,
// and no caller's sets were written after its call had returned.
#include <platform/crt.h>
#include <platform/inspect.h>

#include <gtest/gtest.h>

#include <sys/select.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "io_support.h"

namespace {

using io_test::socket_pair;
using std::chrono::steady_clock;

constexpr int SELECTORS = 6;
constexpr int SLEEPERS = 3;
constexpr int SELECT_CALLS = 600;
constexpr int SLEEP_CALLS = 800;
constexpr unsigned char POISON = 0x5A;

// The three sets of one select call, in a block of their own that is kept
// (poisoned) after the call, so that a late write shows.
struct call_sets {
  fd_set sets[3];
  void poison() { std::memset(sets, POISON, sizeof sets); }
  bool still_poisoned() const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(sets);
    for (std::size_t i = 0; i < sizeof sets; ++i)
      if (bytes[i] != POISON) return false;
    return true;
  }
};

// Records on which thread it ran (soak::record_where_it_ran).
void on_usr1(int);

struct soak {
  socket_pair pairs[SELECTORS];
  std::atomic<int> bad_results{0};
  // How the calls ended, reported to show that the soak reached each way.
  std::atomic<int> ready{0}, timed_out{0}, interrupted{0};
  std::atomic<int> workers_ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> workers_done{0};
  std::atomic<bool> leave{false};
  std::atomic<int> signals_sent{0};
  std::atomic<int> process_signals_sent{0};
  std::vector<std::unique_ptr<call_sets>> kept[SELECTORS];
  std::atomic<pthread_t> targets[SELECTORS + SLEEPERS]{};
  // Thread 1, which takes the signals sent to the process.
  std::atomic<pthread_t> first_thread{nullptr};
  std::atomic<int> handled_on_targets{0};
  std::atomic<int> handled_on_first_thread{0};
  std::atomic<int> handled_elsewhere{0};

  void record_where_it_ran() {
    const pthread_t here = pthread_self();
    if (here == first_thread.load()) {
      handled_on_first_thread.fetch_add(1);
      return;
    }
    for (const auto& target : targets) {
      if (target.load() == here) {
        handled_on_targets.fetch_add(1);
        return;
      }
    }
    handled_elsewhere.fetch_add(1);
  }

  void gate(int index) {
    targets[index] = pthread_self();
    io_test::catch_usr1(on_usr1);
    workers_ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
  }
  // Parked outside the library until the checks are done, so that the
  // counts are not disturbed by threads ending.
  void park() {
    workers_done.fetch_add(1);
    while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void select_calls(int index) {
    gate(index);
    std::mt19937 random(static_cast<unsigned>(index));
    const socket_pair& pair = pairs[index];
    for (int call = 0; call < SELECT_CALLS; ++call) {
      auto block = std::make_unique<call_sets>();
      fd_set* readable = &block->sets[0];
      fd_set* writable = &block->sets[1];
      fd_set* excepted = &block->sets[2];
      FD_ZERO(readable);
      FD_SET(pair.watched, readable);
      FD_ZERO(writable);
      FD_ZERO(excepted);
      FD_SET(pair.watched, excepted);
      fd_set asked[3];
      std::memcpy(asked, block->sets, sizeof asked);
      timeval limit = io_test::after_ms(static_cast<long>(random() % 6));
      errno = 0;
      const int result = select(pair.watched + 1, readable, writable, excepted, &limit);
      const int error = errno;
      if (result == 1) {
        ready.fetch_add(1);
        if (!FD_ISSET(pair.watched, readable)) bad_results.fetch_add(1);
        pair.drain();
      } else if (result != -1 || (error != ETIMEDOUT && error != EINTR) ||
                 std::memcmp(asked, block->sets, sizeof asked) != 0) {
        bad_results.fetch_add(1);
      }
      if (result == -1) (error == EINTR ? interrupted : timed_out).fetch_add(1);
      block->poison();
      kept[index].push_back(std::move(block));
    }
    park();
  }

  void sleep_calls(int index) {
    gate(index);
    std::mt19937 random(static_cast<unsigned>(index));
    for (int call = 0; call < SLEEP_CALLS; ++call) {
      const int result = _sleep2(static_cast<unsigned>(random() % 4));
      if (result != 0 && !(result == EINTR && errno == EINTR)) bad_results.fetch_add(1);
    }
    park();
  }

  bool all_done() const { return workers_done.load() == SELECTORS + SLEEPERS; }

  // Makes a random socket readable now and then.
  void make_ready_at_random() {
    std::mt19937 random(7);
    while (!all_done()) {
      pairs[random() % SELECTORS].make_readable();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
    }
  }

  void signal_at_random() {
    std::mt19937 random(11);
    while (!all_done()) {
      if (random() % 4 == 0) {
        // The host may land it on any thread that does not block it, a
        // polling thread too; it is thread 1's all the same.
        kill(crt::getpid(), SIGUSR1);  // the C runtime's _kill, after tarnwell.h
        process_signals_sent.fetch_add(1);
      } else {
        pthread_kill(targets[random() % (SELECTORS + SLEEPERS)].load(), SIGUSR1);
      }
      signals_sent.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 600));
    }
  }
};

soak* running_soak = nullptr;

void on_usr1(int) { running_soak->record_where_it_ran(); }

TEST(SelectSoak, SignalsAndReadinessAtRandomLeaveSoundResultsAndNothingBehind) {
  auto state = std::make_unique<soak>();
  soak& s = *state;
  running_soak = &s;
  s.first_thread = pthread_self();
  ASSERT_EQ(s.first_thread.load()->tid, 1u);
  io_test::catch_usr1(on_usr1);
  std::vector<pthread_t> workers;
  for (int i = 0; i < SELECTORS; ++i)
    workers.push_back(io_test::start_thread([&s, i] { s.select_calls(i); }));
  for (int i = 0; i < SLEEPERS; ++i)
    workers.push_back(io_test::start_thread([&s, i] { s.sleep_calls(SELECTORS + i); }));
  ASSERT_TRUE(io_test::wait_until([&] { return s.workers_ready.load() == SELECTORS + SLEEPERS; }));
  std::thread readiness([&] { s.make_ready_at_random(); });
  pthread_t signaller = io_test::start_thread([&] { s.signal_at_random(); });
  // Everything that lives through the soak exists now, and has finished
  // starting (a new thread frees its start-up block as it begins).
  ASSERT_TRUE(io_test::wait_until([&] { return s.signals_sent.load() > 0; }));
  const unsigned threads_before = platform::inspect::live_threads();
  const long blocks_before = platform::inspect::live_heap_blocks();

  s.go = true;
  ASSERT_TRUE(test_support::eventually([&] { return s.all_done(); }, std::chrono::seconds(60)));
  const auto calls_over = steady_clock::now();
  // Bounded, not timed: the lag is reported, and only a polling thread that
  // never ends fails the test.
  EXPECT_TRUE(
      io_test::wait_until([&] { return platform::inspect::live_threads() <= threads_before; }));
  const auto lag =
      std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - calls_over);
  RecordProperty("last_polling_thread_lag_us", static_cast<int>(lag.count()));
  RecordProperty("ready", s.ready.load());
  RecordProperty("timed_out", s.timed_out.load());
  RecordProperty("interrupted", s.interrupted.load());
  EXPECT_TRUE(io_test::wait_until([&] {
    return platform::inspect::live_heap_blocks() == blocks_before;
  })) << platform::inspect::live_heap_blocks() - blocks_before
      << " request blocks left";

  EXPECT_EQ(s.bad_results.load(), 0);
  EXPECT_EQ(s.handled_elsewhere.load(), 0);
  EXPECT_GT(s.handled_on_targets.load(), 0);
  // Signals to the process that arrive together may be taken as one.
  EXPECT_TRUE(io_test::wait_until([&] { return s.handled_on_first_thread.load() > 0; }))
      << s.process_signals_sent.load() << " sent to the process";
  int written_after_return = 0;
  for (const auto& kept : s.kept)
    for (const auto& block : kept)
      if (!block->still_poisoned()) ++written_after_return;
  EXPECT_EQ(written_after_return, 0);

  s.leave = true;
  readiness.join();
  io_test::join(signaller);
  for (pthread_t worker : workers) io_test::join(worker);
}

}  // namespace
