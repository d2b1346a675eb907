// The thread lists under churn.  Creations, exits and adoptions change them
// from many threads at once while other threads look records up.  A lost
// insertion shows as a join that cannot find its thread, and a walker that
// loses its way beside a change as a live thread that a lookup misses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "crt_thread.h"
#include "library_threads.h"

#include <tarnwell.h>

namespace {

using test_support::crt_thread;
using test_support::start_thread;

constexpr int CHURNERS = 4;
constexpr int BATCH = 8;
constexpr int ROUNDS = 60;

void* answer_argument(void* argument) { return argument; }

// Creates BATCH threads that end with a value of their own and joins them
// all; the number of joins that did not give the value back.
int create_and_join_batch(std::uintptr_t first_value) {
  pthread_t threads[BATCH];
  int wrong = 0;
  for (int i = 0; i < BATCH; ++i) {
    void* value = reinterpret_cast<void*>(first_value + static_cast<std::uintptr_t>(i));
    if (pthread_create(&threads[i], nullptr, answer_argument, value) != 0) {
      threads[i] = nullptr;
      ++wrong;
    }
  }
  for (int i = 0; i < BATCH; ++i) {
    if (threads[i] == nullptr) continue;
    void* value = nullptr;
    const bool joined = pthread_join(threads[i], &value) == 0;
    if (!joined || value != reinterpret_cast<void*>(first_value + static_cast<std::uintptr_t>(i))) {
      ++wrong;
    }
  }
  return wrong;
}

// Threads that create and join ROUNDS batches each, counting the joins
// that went wrong.
class churn {
 public:
  churn() {
    for (int c = 0; c < CHURNERS; ++c) {
      churners_.push_back(start_thread([this, c] {
        for (int round = 0; round < ROUNDS; ++round) {
          const auto first = static_cast<std::uintptr_t>((c + 1) * 1'000'000 + round * BATCH + 1);
          wrong_ += create_and_join_batch(first);
          ++batches_;
        }
      }));
    }
  }
  churn(const churn&) = delete;
  churn& operator=(const churn&) = delete;
  ~churn() { finish(); }

  bool running() const { return batches_.load() < CHURNERS * ROUNDS; }

  // Bounded: a churner that never finishes fails the test.
  int finish() {
    for (pthread_t churner : churners_) test_support::join(churner);
    churners_.clear();
    return wrong_.load();
  }

 private:
  std::vector<pthread_t> churners_;
  std::atomic<int> wrong_{0};
  std::atomic<int> batches_{0};
};

TEST(ThreadListChurn, EveryThreadStaysFindableAndEveryExitValueReadable) {
  // Residents live through the whole churn: lookups must always find them.
  std::atomic<bool> residents_stop{false};
  std::vector<pthread_t> residents;
  for (int i = 0; i < 4; ++i) {
    residents.push_back(start_thread([&] {
      while (!residents_stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }));
  }
  // Adopted threads push records of their own, and half of them end
  // through pthread_exit, moving theirs to the dead list.
  std::atomic<int> adopted{0};
  std::atomic<bool> adopters_stop{false};
  crt_thread adopter_source([&] {
    for (int n = 0; !adopters_stop.load(); ++n) {
      crt_thread adopter([&, n] {
        if (pthread_self() != nullptr) ++adopted;
        if (n % 2 == 0) pthread_exit(nullptr);
      });
      adopter.wait();
    }
  });

  int lookups_missed = 0;
  int lookups = 0;
  {
    churn writers;
    while (writers.running()) {
      for (pthread_t resident : residents) {
        ++lookups;
        if (pthread_kill(resident, 0) != 0 || pthread_getprio(resident) < 0) ++lookups_missed;
      }
    }
    EXPECT_EQ(writers.finish(), 0) << "joins that could not find their thread or its value";
  }
  adopters_stop = true;
  EXPECT_TRUE(adopter_source.join());
  residents_stop = true;
  for (pthread_t resident : residents) test_support::join(resident);

  EXPECT_EQ(lookups_missed, 0) << "of " << lookups << " lookups of live threads";
  EXPECT_GT(adopted.load(), 0);
}

// The lookups answer from an index of records and the records' own flags;
// the lists are what the debugger walks.  Under churn an ended thread never
// turns up as live again and stays joinable, and once the churn is over a
// walk of each list meets exactly the records the lookups place there:
// the residents, created first, sit behind every record unlinked from the
// middle of the live list.
TEST(ThreadListChurn, LookupsAndTheListsAgree) {
  std::atomic<bool> residents_stop{false};
  std::vector<pthread_t> residents;
  for (int i = 0; i < 4; ++i) {
    residents.push_back(start_thread([&] {
      while (!residents_stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }));
  }
  std::vector<pthread_t> ended;
  int disagreements = 0;
  {
    churn writers;
    for (std::uintptr_t n = 1; writers.running(); ++n) {
      pthread_t thread = nullptr;
      ASSERT_EQ(pthread_create(&thread, nullptr, answer_argument, reinterpret_cast<void*>(n)), 0);
      ASSERT_EQ(pthread_join(thread, nullptr), 0);
      ended.push_back(thread);
      const std::size_t older = (n * 7919) % ended.size();
      void* value = nullptr;
      if (pthread_kill(ended[older], 0) != ESRCH) ++disagreements;
      if (pthread_join(ended[older], &value) != 0 || value != reinterpret_cast<void*>(older + 1)) {
        ++disagreements;
      }
    }
    EXPECT_EQ(writers.finish(), 0);
  }
  EXPECT_EQ(disagreements, 0) << "of " << ended.size() << " ended threads";

  // Nothing changes the lists now but this test: the newest record heads
  // the live list, the last one to end heads the dead list.
  std::atomic<bool> newest_stop{false};
  pthread_t newest = start_thread([&] {
    while (!newest_stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  pthread_t last_ended = nullptr;
  ASSERT_EQ(pthread_create(&last_ended, nullptr, answer_argument, nullptr), 0);
  ASSERT_EQ(pthread_join(last_ended, nullptr), 0);

  std::set<pthread_t> on_live_list;
  for (pthread_t r = newest; r != nullptr; r = r->next.load()) {
    ASSERT_TRUE(on_live_list.insert(r).second) << "a cycle on the live list";
    EXPECT_GE(pthread_getprio(r), 0) << "a record on the live list that lookups miss";
  }
  for (pthread_t resident : residents) EXPECT_EQ(on_live_list.count(resident), 1u);
  std::set<pthread_t> on_dead_list;
  for (pthread_t r = last_ended; r != nullptr; r = r->next.load()) {
    ASSERT_TRUE(on_dead_list.insert(r).second) << "a cycle on the dead list";
    EXPECT_EQ(on_live_list.count(r), 0u);
    EXPECT_EQ(pthread_getprio(r), -1) << "a record on the dead list that lookups find live";
  }
  for (pthread_t thread : ended) {
    EXPECT_EQ(on_live_list.count(thread), 0u);
    EXPECT_EQ(on_dead_list.count(thread), 1u);
  }

  newest_stop = true;
  test_support::join(newest);
  residents_stop = true;
  for (pthread_t resident : residents) test_support::join(resident);
}

}  // namespace
