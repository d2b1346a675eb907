// What wakes a join: the exit's last state, or, for a thread that never
// ends through the library's exit, the end of the thread itself.  Joiners
// that arrive before, during and after an exit, and detaches that race it,
// on two processors; every wait is bounded, so a lost wake-up fails a test
// instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <platform/inspect.h>
#include <platform/os2.h>

#include "crt_thread.h"
#include "library_threads.h"
#include "two_processors.h"

#include <tarnwell.h>

namespace {

using test_support::crt_thread;
using test_support::start_thread;

void* value_of(int n) { return reinterpret_cast<void*>(0x1000 + static_cast<std::uintptr_t>(n)); }

void busy_for(unsigned spins) {
  std::atomic<unsigned> count{0};
  while (count.load(std::memory_order_relaxed) < spins) {
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
}

// A joiner of its own thread, whose result the test reads once it is done.
struct joiner {
  std::atomic<bool> done{false};
  std::atomic<int> result{-2};
  std::atomic<int> error{0};
  std::atomic<void*> value{nullptr};
  std::atomic<thread_record*> record{nullptr};
  crt_thread thread;

  joiner(pthread_t target, unsigned spins_first)
      : thread([this, target, spins_first] {
          record = pthread_self();
          busy_for(spins_first);
          void* got = nullptr;
          result = pthread_join(target, &got);
          error = errno;
          value = got;
          done = true;
        }) {}
  bool waiting() {
    return test_support::wait_until([this] {
      thread_record* r = record.load();
      return r != nullptr && r->state.load() == tarnwell::THREAD_JOIN_WAIT;
    });
  }
  bool finished() {
    return test_support::eventually([this] { return done.load(); });
  }
};

std::atomic<bool> may_exit{false};

// The exit has stored its last state and sleeps in its pause.
bool in_exit_pause(pthread_t thread) {
  return thread->state.load() == tarnwell::THREAD_DEAD &&
         platform::inspect::thread_stopped(thread->tid);
}

void* exit_when_told(void* argument) {
  while (!may_exit.load()) std::this_thread::yield();
  return argument;
}

// The join returns once the exit has stored its last state, not when the
// thread is gone: a thread kept in its exit's pause by a suspension has
// already released its joiner.  The suspension must land in the pause
// itself, which lasts a moment only, so each round that misses it is let
// go and tried again.
TEST(JoinWake, AJoinReturnsAtTheExitsLastStateBeforeTheThreadHasEnded) {
  constexpr int MOST_TRIES = 200;
  int caught_in_pause = 0;
  for (int round = 0; round < MOST_TRIES && caught_in_pause == 0; ++round) {
    may_exit = false;
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, nullptr, exit_when_told, value_of(round)), 0);
    joiner early(thread, 0);
    ASSERT_TRUE(early.waiting());
    may_exit = true;
    // A tight look: the pause is short.  It ends when the joiner is back
    // (the pause may be over by then) or, should the joiner never come
    // back, at the bound.
    const auto give_up = std::chrono::steady_clock::now() + test_support::WAIT_LIMIT;
    while (!in_exit_pause(thread) && !early.done.load() &&
           std::chrono::steady_clock::now() < give_up) {
    }
    const bool suspended = os2::DosSuspendThread(thread->tid) == os2::NO_ERROR;
    ASSERT_TRUE(early.finished()) << "round " << round << (suspended ? ", suspended" : "");
    EXPECT_EQ(early.result.load(), 0);
    EXPECT_EQ(early.value.load(), value_of(round));
    if (!suspended) continue;
    os2::TID tid = thread->tid;
    if (os2::DosWaitThread(&tid, os2::DCWW_NOWAIT) == os2::ERROR_THREAD_NOT_TERMINATED) {
      ++caught_in_pause;
    }
    EXPECT_EQ(os2::DosResumeThread(thread->tid), os2::NO_ERROR);
  }
  EXPECT_GT(caught_in_pause, 0) << "no suspension landed in an exit's pause";
}

// A thread that the library adopted and that ends by returning from its
// routine never stores the last state: its end wakes the joiner.
TEST(JoinWake, AThreadThatEndsWithoutTheExitReleasesItsJoinerByItsEnd) {
  std::atomic<pthread_t> adopted{nullptr};
  std::atomic<bool> may_return{false};
  crt_thread bare([&] {
    adopted = pthread_self();
    test_support::eventually([&] { return may_return.load(); });
  });
  ASSERT_TRUE(test_support::eventually([&] { return adopted.load() != nullptr; }));
  joiner waiting_one(adopted.load(), 0);
  ASSERT_TRUE(waiting_one.waiting());
  may_return = true;
  ASSERT_TRUE(waiting_one.finished());
  EXPECT_EQ(waiting_one.result.load(), 0);
  EXPECT_EQ(waiting_one.value.load(), nullptr);
}

// Exits that take a while inside their cleanup handlers, so that joiners
// find them before the exit, inside it, and after its last state.
struct slow_exit {
  int number;
  unsigned spins_in_exit;
};

void spin_in_cleanup(void* argument) { busy_for(static_cast<slow_exit*>(argument)->spins_in_exit); }

void* exit_slowly(void* argument) {
  auto* exit = static_cast<slow_exit*>(argument);
  pthread_cleanup_push(spin_in_cleanup, exit);
  pthread_exit(value_of(exit->number));
  return nullptr;
}

// A small generator of its own, so that rounds differ without sharing
// state with the library's random calls.
struct stagger {
  std::uint32_t state;
  unsigned next(unsigned most) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % most;
  }
};

constexpr unsigned MOST_SPINS = 20000;

TEST(JoinWake, JoinersBeforeDuringAndAfterTheExitAllGetItsValue) {
  test_support::run_on_two_processors();
  constexpr int ROUNDS = 400;
  stagger pick{12345};
  crt_thread driver([&] {
    for (int round = 0; round < ROUNDS; ++round) {
      slow_exit exit{round, pick.next(MOST_SPINS)};
      pthread_t thread = nullptr;
      ASSERT_EQ(pthread_create(&thread, nullptr, exit_slowly, &exit), 0);
      joiner first(thread, 0);
      joiner later(thread, pick.next(MOST_SPINS * 2));
      void* own = nullptr;
      busy_for(pick.next(MOST_SPINS));
      ASSERT_EQ(pthread_join(thread, &own), 0) << "round " << round;
      EXPECT_EQ(own, value_of(exit.number));
      ASSERT_TRUE(first.finished() && later.finished()) << "round " << round;
      for (joiner* j : {&first, &later}) {
        EXPECT_EQ(j->result.load(), 0) << "round " << round;
        EXPECT_EQ(j->value.load(), value_of(exit.number)) << "round " << round;
      }
      // And once more after its end.
      EXPECT_EQ(pthread_join(thread, &own), 0);
      EXPECT_EQ(own, value_of(exit.number));
    }
  });
  EXPECT_TRUE(driver.join()) << "a join never returned";
}

// A detach that races the exit and a waiting join: exactly one detach
// succeeds, the join either gets the value or ESRCH (never anything else,
// never a hang), and every join after the detach is ESRCH.
TEST(JoinWake, ADetachRacingTheExitAndAJoinIsAnsweredEitherWay) {
  test_support::run_on_two_processors();
  constexpr int ROUNDS = 400;
  stagger pick{777};
  crt_thread driver([&] {
    int joined = 0, refused = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      slow_exit exit{round, pick.next(MOST_SPINS)};
      pthread_t thread = nullptr;
      ASSERT_EQ(pthread_create(&thread, nullptr, exit_slowly, &exit), 0);
      joiner waiting_one(thread, pick.next(MOST_SPINS));
      pthread_t handle = thread, copy = thread;
      busy_for(pick.next(MOST_SPINS * 2));
      ASSERT_EQ(pthread_detach(&handle), 0) << "round " << round;
      EXPECT_EQ(handle, nullptr);
      EXPECT_EQ(pthread_detach(&copy), -1);
      ASSERT_TRUE(waiting_one.finished()) << "round " << round;
      if (waiting_one.result.load() == 0) {
        EXPECT_EQ(waiting_one.value.load(), value_of(exit.number)) << "round " << round;
        ++joined;
      } else {
        EXPECT_EQ(waiting_one.result.load(), -1) << "round " << round;
        EXPECT_EQ(waiting_one.error.load(), ESRCH) << "round " << round;
        ++refused;
      }
      // The exit must be over before exit's frame goes: wait for the last
      // state, bounded.
      ASSERT_TRUE(test_support::wait_for_state(thread, tarnwell::THREAD_DEAD));
      errno = 0;
      EXPECT_EQ(pthread_join(thread, nullptr), -1);
      EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_EQ(joined + refused, ROUNDS);
  });
  EXPECT_TRUE(driver.join()) << "a join never returned";
}

}  // namespace
