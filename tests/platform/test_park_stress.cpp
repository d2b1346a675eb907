// Parking under load: threads that contend for a mutex semaphore and pass
// event semaphores back and forth are stopped over and over by critical
// sections while new threads start and end.  After every section each of
// them must run on by itself; one that sleeps on although nothing holds it
// any more would stay asleep until some later stop happened to wake it, so
// the progress of every thread is checked after each section on its own.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace os2;
using platform_test::eventually;
using platform_test::start;

namespace {

constexpr int contenders = 4;
constexpr int event_pairs = 2;
constexpr int worker_count = contenders + 2 * event_pairs + 1;
constexpr auto run_time = std::chrono::seconds(3);
// Short enough that a worker comes round often, long enough that the waits
// really block.
constexpr ULONG wait_ms = 5;

struct shared_load;

struct worker {
  shared_load* load = nullptr;
  int pair = 0;
  std::atomic<unsigned long> rounds{0};
};

struct shared_load {
  HMTX mutex = 0;
  HEV events[event_pairs] = {};
  std::atomic<bool> stop{false};
  worker workers[worker_count];
};

void contend(void* argument) {
  auto* me = static_cast<worker*>(argument);
  while (!me->load->stop.load()) {
    if (DosRequestMutexSem(me->load->mutex, wait_ms) == NO_ERROR) {
      DosReleaseMutexSem(me->load->mutex);
    }
    me->rounds.fetch_add(1);
  }
}

void post_events(void* argument) {
  auto* me = static_cast<worker*>(argument);
  while (!me->load->stop.load()) {
    DosPostEventSem(me->load->events[me->pair]);
    std::this_thread::yield();
    me->rounds.fetch_add(1);
  }
}

void wait_events(void* argument) {
  auto* me = static_cast<worker*>(argument);
  while (!me->load->stop.load()) {
    DosWaitEventSem(me->load->events[me->pair], wait_ms);
    me->rounds.fetch_add(1);
  }
}

void short_life(void*) {}

// Starting threads join the thread table, which the critical sections must
// find and release like everyone else.
void spawn(void* argument) {
  auto* me = static_cast<worker*>(argument);
  while (!me->load->stop.load()) {
    const TID tid = start(short_life);
    if (tid != 0) platform_test::ended_in_time(tid);
    me->rounds.fetch_add(1);
  }
}

TEST(ParkStress, EveryThreadRunsOnAfterEachCriticalSection) {
  // A thread that stays asleep still holds its worker, so the shared state
  // outlives a failed run instead of going out of scope under it.
  auto* shared = new shared_load;
  shared_load& load = *shared;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &load.mutex, 0, 0), NO_ERROR);
  for (HEV& event : load.events) {
    ASSERT_EQ(DosCreateEventSem(nullptr, &event, DCE_POSTONE, 0), NO_ERROR);
  }
  TID tids[worker_count] = {};
  int next = 0;
  auto launch = [&](crt::thread_routine routine, int pair) {
    worker& slot = load.workers[next];
    slot.load = &load;
    slot.pair = pair;
    tids[next++] = start(routine, &slot);
  };
  for (int i = 0; i < contenders; ++i) launch(contend, 0);
  for (int pair = 0; pair < event_pairs; ++pair) {
    launch(post_events, pair);
    launch(wait_events, pair);
  }
  launch(spawn, 0);
  for (TID tid : tids) ASSERT_NE(tid, 0u);

  const auto end = std::chrono::steady_clock::now() + run_time;
  unsigned long sections = 0;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
    ASSERT_EQ(DosExitCritSec(), NO_ERROR);
    ++sections;
    for (int i = 0; i < worker_count; ++i) {
      worker& w = load.workers[i];
      const unsigned long before = w.rounds.load();
      if (!eventually([&] { return w.rounds.load() != before; })) {
        load.stop = true;
        FAIL() << "worker " << i << " stayed parked after critical section " << sections;
      }
    }
  }
  load.stop = true;
  bool all_ended = true;
  for (TID tid : tids) all_ended = platform_test::ended_in_time(tid) && all_ended;
  EXPECT_TRUE(all_ended);
  if (all_ended) delete shared;
}

}  // namespace
