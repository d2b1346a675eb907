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

// Critical sections from several threads at once, against threads that
// compute without ever calling the platform (only the control signal stops
// them), threads suspended and resumed meanwhile, and threads that start,
// end inside their own section or are killed.  Every one of them must keep
// making progress; a lost wake-up leaves one parked, or a section owner
// waiting for an answer, and the progress check fails in bounded time.
namespace churn {

constexpr int computers = 4;
constexpr int section_takers = 3;
constexpr int workers = computers + section_takers + 2;
constexpr auto churn_time = std::chrono::seconds(2);
constexpr auto check_every = std::chrono::milliseconds(50);
constexpr auto section_gap = std::chrono::microseconds(100);

struct shared_state {
  std::atomic<bool> stop{false};
  TID computer_tids[computers] = {};
  std::atomic<unsigned long> rounds[workers] = {};
};

struct role {
  shared_state* shared = nullptr;
  int index = 0;
};

void compute(void* argument) {
  auto* me = static_cast<role*>(argument);
  while (!me->shared->stop.load(std::memory_order_relaxed)) {
    me->shared->rounds[me->index].fetch_add(1, std::memory_order_relaxed);
  }
}

// Nested every other round: only the outermost exit ends the section.
void take_sections(void* argument) {
  auto* me = static_cast<role*>(argument);
  for (unsigned long round = 0; !me->shared->stop.load(); ++round) {
    DosEnterCritSec();
    if (round % 2 == 0) {
      DosEnterCritSec();
      DosExitCritSec();
    }
    DosExitCritSec();
    me->shared->rounds[me->index].fetch_add(1);
    // Sections back to back from three threads would leave the others no
    // time to run at all.
    std::this_thread::sleep_for(section_gap);
  }
}

// Each computing thread in turn, for a moment; the resume may race a
// section that stopped the thread too.
void suspend_and_resume(void* argument) {
  auto* me = static_cast<role*>(argument);
  for (unsigned long round = 0; !me->shared->stop.load(); ++round) {
    const TID tid = me->shared->computer_tids[round % computers];
    if (DosSuspendThread(tid) == NO_ERROR) {
      std::this_thread::yield();
      DosResumeThread(tid);
    }
    me->shared->rounds[me->index].fetch_add(1);
  }
}

void end_inside_section(void*) { DosEnterCritSec(); }

void spin_until_killed(void*) {
  for (;;) std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Threads that end on their own, end holding a section, and are killed
// while they run.
void start_and_end(void* argument) {
  auto* me = static_cast<role*>(argument);
  for (unsigned long round = 0; !me->shared->stop.load(); ++round) {
    const crt::thread_routine routines[] = {short_life, end_inside_section, spin_until_killed};
    const crt::thread_routine routine = routines[round % 3];
    const TID tid = start(routine);
    if (tid == 0) continue;
    if (routine == spin_until_killed) DosKillThread(tid);
    if (!platform_test::ended_in_time(tid)) return;
    me->shared->rounds[me->index].fetch_add(1);
  }
}

}  // namespace churn

TEST(ParkStress, SectionsFromManyThreadsBesideSuspendedComputingAndEndingOnes) {
  using namespace churn;
  // Left behind on a failure, like the threads that may still use it.
  auto* shared = new shared_state;
  role roles[workers];
  TID tids[workers] = {};
  for (int i = 0; i < workers; ++i) roles[i] = role{shared, i};
  for (int i = 0; i < computers; ++i) {
    tids[i] = shared->computer_tids[i] = start(compute, &roles[i]);
  }
  for (int i = computers; i < computers + section_takers; ++i)
    tids[i] = start(take_sections, &roles[i]);
  tids[workers - 2] = start(suspend_and_resume, &roles[workers - 2]);
  tids[workers - 1] = start(start_and_end, &roles[workers - 1]);
  for (TID tid : tids) ASSERT_NE(tid, 0u);

  const auto end = std::chrono::steady_clock::now() + churn_time;
  bool progressing = true;
  while (progressing && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(check_every);
    for (int i = 0; i < workers && progressing; ++i) {
      const unsigned long before = shared->rounds[i].load();
      progressing = eventually([&] { return shared->rounds[i].load() != before; });
      EXPECT_TRUE(progressing) << "worker " << i << " made no progress";
    }
  }
  shared->stop = true;
  bool all_ended = true;
  for (TID tid : tids) all_ended = platform_test::ended_in_time(tid) && all_ended;
  EXPECT_TRUE(all_ended);
  if (all_ended) delete shared;
}
