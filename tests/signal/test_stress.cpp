// Thousands of pthread_kill signals from several senders to threads that
// wait for mutexes, on a condition, in _pause and suspended.  Every signal
// sent to a thread that does not block it is delivered on that thread:
// pending bits may merge sends, but the last send is never lost.  No handler
// runs on a wrong thread or inside a must-complete section, nothing hangs,
// and every thread is joined.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <tarnwell.h>

#include "test_kill_support.h"

namespace {

using kill_test::catching;
using kill_test::join;
using kill_test::start_thread;
using kill_test::wait_until;

constexpr std::size_t MUTEX_TARGETS = 2;
constexpr std::size_t COND_TARGETS = 2;
constexpr std::size_t PAUSE_TARGETS = 2;
constexpr std::size_t SUSPENDED_TARGETS = 1;
constexpr std::size_t TARGETS = MUTEX_TARGETS + COND_TARGETS + PAUSE_TARGETS + SUSPENDED_TARGETS;
constexpr int SENDERS = 3;
constexpr int SENDS_PER_SENDER = 2000;
constexpr std::array<int, 3> SIGNALS{SIGUSR1, SIGUSR2, SIGHUP};

enum class role { mutex, cond, pause, suspended };

role role_of(std::size_t target) {
  if (target < MUTEX_TARGETS) return role::mutex;
  if (target < MUTEX_TARGETS + COND_TARGETS) return role::cond;
  if (target < MUTEX_TARGETS + COND_TARGETS + PAUSE_TARGETS) return role::pause;
  return role::suspended;
}

struct per_signal {
  std::atomic<int> sent{0};
  std::atomic<int> runs{0};
  // The sent count that the latest delivery saw: equal to the final sent
  // count only if some delivery followed the last send.
  std::atomic<int> sent_seen_at_delivery{0};
};

struct stress_run {
  std::array<pthread_t, TARGETS> targets{};
  std::array<std::array<per_signal, SIGNALS.size()>, TARGETS> counts;
  std::array<std::atomic<tw_sigset_t>, TARGETS> left_pending{};
  std::atomic<int> wrong_thread{0};
  std::atomic<int> inside_must_complete{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<bool> stop{false};
  pthread_mutex_t contended = nullptr;
  pthread_mutex_t queue_lock = nullptr;
  pthread_cond_t queue_ready = nullptr;
  int tokens = 0;  // guarded by queue_lock
};

stress_run* run = nullptr;
// TARGETS on a thread that is no target, SIGNALS.size() for a signal that
// is not counted.
thread_local std::size_t my_target = TARGETS;

std::size_t signal_slot(int sig) {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i)
    if (SIGNALS[i] == sig) return i;
  return SIGNALS.size();
}

void stress_handler(int sig) {
  pthread_t me = pthread_self();
  if (me->must_complete_nesting.load() != 0) run->inside_must_complete.fetch_add(1);
  const std::size_t slot = signal_slot(sig);
  if (my_target == TARGETS || run->targets[my_target] != me || slot == SIGNALS.size()) {
    run->wrong_thread.fetch_add(1);
    return;
  }
  per_signal& c = run->counts[my_target][slot];
  c.sent_seen_at_delivery.store(c.sent.load());
  c.runs.fetch_add(1);
}

void send(std::size_t target, std::size_t slot) {
  run->counts[target][slot].sent.fetch_add(1);
  EXPECT_EQ(pthread_kill(run->targets[target], SIGNALS[slot]), 0);
}

// Ends a pauser's wait at the stop without being counted: SIGCHLD is
// ignored by default, and a target may end (ESRCH) before it arrives.
void send_wake_up(std::size_t target) {
  const int result = pthread_kill(run->targets[target], SIGCHLD);
  EXPECT_TRUE(result == 0 || result == ESRCH) << result;
}

void work_until_stopped(role r) {
  switch (r) {
    case role::mutex:
      while (!run->stop) {
        pthread_mutex_lock(&run->contended);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        pthread_mutex_unlock(&run->contended);
      }
      break;
    case role::cond:
      for (;;) {
        pthread_mutex_lock(&run->queue_lock);
        while (run->tokens == 0 && !run->stop)
          pthread_cond_wait(&run->queue_ready, &run->queue_lock);
        const bool stopping = run->stop;
        if (run->tokens > 0) --run->tokens;
        pthread_mutex_unlock(&run->queue_lock);
        if (stopping) break;
      }
      break;
    case role::pause:
      while (!run->stop) _pause();
      break;
    case role::suspended:
      // Runs between suspensions; the kill of signal 0 is a safe point.
      while (!run->stop) {
        pthread_kill(pthread_self(), 0);
        std::this_thread::yield();
      }
      break;
  }
}

void target_body(std::size_t index, std::atomic<std::size_t>* ready) {
  my_target = index;
  signal_action action = catching(stress_handler);
  for (int sig : SIGNALS) ASSERT_EQ(_sigaction(sig, &action, nullptr), 0);
  ready->fetch_add(1);
  work_until_stopped(role_of(index));
  // One more safe point: whatever is still pending must have left the
  // thread a reason to look.
  pthread_kill(pthread_self(), 0);
  const signal_state& state = pthread_self()->signal_state;
  run->left_pending[index] = state.pending.load() & ~state.blocked.load();
  run->finished.fetch_add(1);
}

std::string describe_states() {
  std::string text;
  for (pthread_t t : run->targets) text += std::to_string(t->state.load()) + " ";
  return text;
}

TEST(SignalStress, ThousandsOfKillsToWaitingThreadsAreAllDelivered) {
  stress_run shared;
  run = &shared;
  ASSERT_EQ(pthread_mutex_init(&shared.contended, nullptr), 0);
  ASSERT_EQ(pthread_mutex_init(&shared.queue_lock, nullptr), 0);
  ASSERT_EQ(pthread_cond_init(&shared.queue_ready, nullptr), 0);

  std::atomic<std::size_t> ready{0};
  for (std::size_t i = 0; i < TARGETS; ++i)
    shared.targets[i] = start_thread([i, &ready] { target_body(i, &ready); });
  ASSERT_TRUE(wait_until([&] { return ready.load() == TARGETS; }));

  // Feeds the condition waiters and suspends and resumes the suspended
  // target, until the senders are done.
  std::atomic<bool> senders_done{false};
  pthread_t driver = start_thread([&] {
    const pthread_t suspended = shared.targets[TARGETS - 1];
    while (!senders_done) {
      pthread_mutex_lock(&shared.queue_lock);
      ++shared.tokens;
      pthread_cond_signal(&shared.queue_ready);
      pthread_mutex_unlock(&shared.queue_lock);
      EXPECT_EQ(pthread_suspend_np(suspended), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      EXPECT_EQ(pthread_resume_np(suspended), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  std::vector<pthread_t> senders;
  for (int s = 0; s < SENDERS; ++s) {
    senders.push_back(start_thread([s] {
      for (int k = 0; k < SENDS_PER_SENDER; ++k) {
        send(static_cast<std::size_t>(k * 5 + s) % TARGETS,
             static_cast<std::size_t>(k + s) % SIGNALS.size());
        if (k % 64 == 0) std::this_thread::yield();
      }
    }));
  }
  for (pthread_t s : senders) join(s);
  senders_done = true;
  join(driver);

  // Stop: the condition waiters see the flag under their lock, the pausers
  // are woken by one more signal.
  pthread_mutex_lock(&shared.queue_lock);
  shared.stop = true;
  pthread_mutex_unlock(&shared.queue_lock);
  const bool all_finished = wait_until([&] {
    pthread_cond_broadcast(&shared.queue_ready);
    for (std::size_t i = 0; i < TARGETS; ++i)
      if (role_of(i) == role::pause &&
          shared.targets[i]->state.load() == tarnwell::THREAD_SIGNAL_WAIT)
        send_wake_up(i);
    return shared.finished.load() == TARGETS;
  });
  ASSERT_TRUE(all_finished) << "threads still waiting, states: " << describe_states();
  for (pthread_t t : shared.targets) join(t);

  EXPECT_EQ(shared.wrong_thread.load(), 0);
  EXPECT_EQ(shared.inside_must_complete.load(), 0);
  int total_sent = 0;
  for (std::size_t t = 0; t < TARGETS; ++t) {
    EXPECT_EQ(shared.left_pending[t].load(), 0u) << "target " << t;
    for (std::size_t s = 0; s < SIGNALS.size(); ++s) {
      const per_signal& c = shared.counts[t][s];
      SCOPED_TRACE("target " + std::to_string(t) + " signal " + std::to_string(SIGNALS[s]));
      total_sent += c.sent.load();
      if (c.sent.load() == 0) continue;
      EXPECT_GE(c.runs.load(), 1);
      EXPECT_LE(c.runs.load(), c.sent.load());
      EXPECT_EQ(c.sent_seen_at_delivery.load(), c.sent.load()) << "the last send was lost";
    }
  }
  EXPECT_GE(total_sent, SENDERS * SENDS_PER_SENDER);

  EXPECT_EQ(pthread_cond_destroy(&shared.queue_ready), 0);
  EXPECT_EQ(pthread_mutex_destroy(&shared.queue_lock), 0);
  EXPECT_EQ(pthread_mutex_destroy(&shared.contended), 0);
  run = nullptr;
}

}  // namespace
