// Thread-specific data: keys handed out lowest first, counts that guard
// deletion, the destructor passes of an ending thread, and handlers that
// set and read values in the middle of the thread's own calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <platform/crt.h>
#include <platform/faults.h>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "crt_thread.h"

namespace {

// Makes a pointer out of a small number. It is only stored and compared, never dereferenced.
void* value(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

// Every test runs in a fresh process, so the key table starts empty.
TEST(KeyCreate, KeysComeLowestFirstAndAFreedKeyIsHandedOutAgain) {
  pthread_key_t keys[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, pthread_key_create(&keys[i], nullptr));
    EXPECT_EQ(i, keys[i]);
  }
  EXPECT_EQ(0, pthread_key_delete(1));
  pthread_key_t again = -1;
  // Keys 0 and 2 are still taken, so the lowest free one is 1.
  ASSERT_EQ(0, pthread_key_create(&again, nullptr));
  EXPECT_EQ(1, again);
}

TEST(KeyCreate, The257thCreateAnswers11AndLeaves256InTheKey) {
  pthread_key_t key = -1;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  EXPECT_EQ(255, key);
  EXPECT_EQ(11, pthread_key_create(&key, nullptr));
  // The key is written even though the call failed: 256 is one past the last valid key, 255, so a
  // caller has to go by the result.
  EXPECT_EQ(256, key);
}

TEST(KeyCreate, NullKeyAddressIsEinvalAndClaimsNothing) {
  EXPECT_EQ(22, pthread_key_create(nullptr, nullptr));
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  EXPECT_EQ(0, key);
}

TEST(KeyCreate, ConcurrentCreatorsNeverShareASlot) {
  // 4 * 50 = 200 keys stay below the limit of 256, so no creation may fail for want of a slot, and
  // 0 to 199 must each turn up exactly once.
  constexpr int THREADS = 4, PER_THREAD = 50;
  std::vector<pthread_key_t> got[THREADS];
  std::vector<std::unique_ptr<test_support::crt_thread>> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.push_back(std::make_unique<test_support::crt_thread>([&got, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        pthread_key_t k = -1;
        // Each thread writes only its own vector, so no lock is needed; the tally starts after all
        // have been waited for.
        if (pthread_key_create(&k, nullptr) == 0) got[t].push_back(k);
      }
    }));
  }
  for (auto& t : threads) t->wait();
  std::vector<int> seen(256, 0);
  for (auto& keys : got)
    for (pthread_key_t k : keys) ++seen[static_cast<std::size_t>(k)];
  for (int k = 0; k < THREADS * PER_THREAD; ++k)
    EXPECT_EQ(1, seen[static_cast<std::size_t>(k)]) << "key " << k;
}

TEST(KeyDelete, RangeAndUnusedKeys) {
  EXPECT_EQ(22, pthread_key_delete(-1));
  EXPECT_EQ(22, pthread_key_delete(256));
  EXPECT_EQ(0, pthread_key_delete(7));  // never created
}

TEST(KeyDelete, BusyWhileAnyThreadHoldsAValue) {
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  // Steps the two threads through the test: 1 the value is held, 2 the holder may clear it, 3 it
  // is cleared, 4 the holder may end.
  std::atomic<int> stage{0};
  test_support::crt_thread holder([&] {
    pthread_setspecific(key, value(5));
    stage = 1;
    test_support::eventually([&] { return stage.load() == 2; });
    pthread_setspecific(key, nullptr);
    stage = 3;
    // Keeps the holder alive until the deletion has been tried, so the count must have come down
    // through the null store and not through the thread's end.
    test_support::eventually([&] { return stage.load() == 4; });
  });
  ASSERT_TRUE(test_support::eventually([&] { return stage.load() == 1; }));
  EXPECT_EQ(16, pthread_key_delete(key));
  EXPECT_EQ(nullptr, pthread_getspecific(key));  // the holder's value is its own
  stage = 2;
  ASSERT_TRUE(test_support::eventually([&] { return stage.load() == 3; }));
  EXPECT_EQ(0, pthread_key_delete(key));
  stage = 4;
  holder.wait();
}

TEST(KeyDelete, ADeletedKeyReadsNullAndRefusesValuesUntilCreatedAgain) {
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  ASSERT_EQ(0, pthread_setspecific(key, value(9)));
  // The value has to go first: with it still held, the deletion would answer 16.
  ASSERT_EQ(0, pthread_setspecific(key, nullptr));
  ASSERT_EQ(0, pthread_key_delete(key));
  EXPECT_EQ(nullptr, pthread_getspecific(key));
  EXPECT_EQ(22, pthread_setspecific(key, value(1)));
  pthread_key_t again = -1;
  ASSERT_EQ(0, pthread_key_create(&again, nullptr));
  ASSERT_EQ(key, again);
  EXPECT_EQ(0, pthread_setspecific(again, value(1)));
  EXPECT_EQ(value(1), pthread_getspecific(again));
}

TEST(Specific, CountsMoveOnlyBetweenNullAndNonNull) {
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  thread_record* me = pthread_self();
  EXPECT_EQ(nullptr, pthread_getspecific(key));
  EXPECT_EQ(nullptr, me->specific_values);  // a get makes no array
  struct step {
    void* set;
    int specific_count;
    int delete_answer;  // 16 while this thread holds a value
  };
  // Null to 1 raises the count to 1; storing 1 again or 2 over it changes nothing; storing null
  // brings it back to 0.
  for (const step& s :
       {step{value(1), 1, 16}, step{value(1), 1, 16}, step{value(2), 1, 16}, step{nullptr, 0, 0}}) {
    ASSERT_EQ(0, pthread_setspecific(key, s.set));
    EXPECT_EQ(s.set, pthread_getspecific(key));
    EXPECT_EQ(s.specific_count, me->specific_count);
    // On the null step the deletion would succeed and take the key away, so that case is left to
    // the line after the loop.
    if (s.delete_answer != 0) {
      EXPECT_EQ(s.delete_answer, pthread_key_delete(key));
    }
  }
  EXPECT_EQ(0, pthread_key_delete(key));
}

TEST(Specific, BadKeysAndTheFirstSetMakingTheArray) {
  thread_record* me = pthread_self();
  ASSERT_EQ(nullptr, me->specific_values);
  EXPECT_EQ(22, pthread_setspecific(300, value(1)));
  EXPECT_NE(nullptr, me->specific_values);  // made before the key is looked at
  EXPECT_EQ(22, pthread_setspecific(-1, value(1)));
  EXPECT_EQ(22, pthread_setspecific(3, value(1)));  // never created
  EXPECT_EQ(nullptr, pthread_getspecific(-1));
  EXPECT_EQ(nullptr, pthread_getspecific(256));
  EXPECT_EQ(0, me->specific_count);
}

TEST(Specific, NoMemoryForTheArrayIsEnomem) {
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  thread_record* me = pthread_self();
  errno = 0;
  // Set only after pthread_self() has made the record: adoption allocates too and would otherwise
  // use up the single failure.
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(12, pthread_setspecific(key, value(1)));
  EXPECT_EQ(0, errno);  // the result alone reports it
  EXPECT_EQ(nullptr, me->specific_values);
  platform::faults::reset();
  EXPECT_EQ(0, pthread_key_delete(key));  // the count was not raised
}

TEST(Specific, EachThreadHasItsOwnValue) {
  pthread_key_t key = -1;
  ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  ASSERT_EQ(0, pthread_setspecific(key, value(1)));
  void* seen_there = value(99);
  test_support::crt_thread other([&] {
    seen_there = pthread_getspecific(key);
    pthread_setspecific(key, value(2));
    pthread_setspecific(key, nullptr);
  });
  other.wait();
  EXPECT_EQ(nullptr, seen_there);
  EXPECT_EQ(value(1), pthread_getspecific(key));
}

// --- destructor passes at thread end --------------------------------------

struct destructor_call {
  int key;
  void* value;
  void* get_during_call;
};
// Filled on the ending thread and read by the test after wait(), so it needs no lock.
std::vector<destructor_call> calls;
// Globals, because a destructor receives only the value and has to find its key elsewhere.
pthread_key_t key_a, key_b, key_c;

// The parameter is the key variable's address, not its value, so each key gets its own plain
// destructor function and the number is read when it runs.
template <pthread_key_t* Key>
void record_call(void* v) {
  calls.push_back({*Key, v, pthread_getspecific(*Key)});
}

TEST(Destructors, RunInKeyOrderWithTheirValuesAlreadyCleared) {
  ASSERT_EQ(0, pthread_key_create(&key_a, &record_call<&key_a>));
  ASSERT_EQ(0, pthread_key_create(&key_b, nullptr));
  ASSERT_EQ(0, pthread_key_create(&key_c, &record_call<&key_c>));
  test_support::crt_thread t([] {
    // Set out of order: the passes go by key.
    pthread_setspecific(key_c, value(30));
    pthread_setspecific(key_b, value(20));
    pthread_setspecific(key_a, value(10));
    pthread_exit(nullptr);
  });
  t.wait();
  // Three values were set but key_b has no destructor, so only two calls are recorded.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(key_a, calls[0].key);
  EXPECT_EQ(value(10), calls[0].value);
  EXPECT_EQ(nullptr, calls[0].get_during_call);
  EXPECT_EQ(key_c, calls[1].key);
  EXPECT_EQ(value(30), calls[1].value);
  // Every count came down, the null-destructor key's too.
  for (pthread_key_t k : {key_a, key_b, key_c}) EXPECT_EQ(0, pthread_key_delete(k)) << k;
}

std::atomic<std::uintptr_t> resets{0};
pthread_key_t stubborn_key;
void set_again(void*) {
  ++resets;
  // The new value is never null, as resets has just been raised, so every pass leaves one more
  // value to destroy.
  pthread_setspecific(stubborn_key, value(resets.load()));
}

// The four calls get 100, 1, 2 and 3. The fourth stores 4, which no further pass picks up, so the
// key stays busy after the thread is gone.
TEST(Destructors, AValueSetAgainIsDestroyedAtMostFourTimesThenDroppedHeld) {
  ASSERT_EQ(0, pthread_key_create(&stubborn_key, &set_again));
  std::atomic<thread_record*> ended{nullptr};
  test_support::crt_thread t([&] {
    ended = pthread_self();
    pthread_setspecific(stubborn_key, value(100));
    pthread_exit(nullptr);
  });
  t.wait();
  EXPECT_EQ(4u, resets.load());
  EXPECT_EQ(nullptr, ended.load()->specific_values);  // the array went
  // The value set in the last pass was never destroyed: its count stays.
  EXPECT_EQ(16, pthread_key_delete(stubborn_key));
}

pthread_key_t low_key, high_key;
std::vector<int> order;
void low_destructor(void*) { order.push_back(0); }
void high_destructor(void*) {
  order.push_back(1);
  pthread_setspecific(low_key, value(7));  // lower key: waits for the next pass
}

// low_key is created first and so has the lower number. The first pass finds it null and runs only
// high_destructor, which stores 7; the second pass then runs low_destructor, giving the order 1,
// 0.
TEST(Destructors, AValueSetForALowerKeyIsHandledInTheNextPass) {
  ASSERT_EQ(0, pthread_key_create(&low_key, &low_destructor));
  ASSERT_EQ(0, pthread_key_create(&high_key, &high_destructor));
  test_support::crt_thread t([] {
    pthread_setspecific(high_key, value(1));
    pthread_exit(nullptr);
  });
  t.wait();
  EXPECT_EQ((std::vector<int>{1, 0}), order);
  EXPECT_EQ(0, pthread_key_delete(low_key));
  EXPECT_EQ(0, pthread_key_delete(high_key));
}

// --- a handler inside the thread's own set and get --------------------------

// Thread 1 turns its values over (null, one value, another) while a sender
// signals the process over and over, one signal at a time: the C runtime
// interrupts thread 1 wherever it is, inside set and get as well, and the
// handler sets and reads the same keys there.  A neighbour thread turns
// its own values of the same keys over meanwhile, so the counts are shared.
constexpr int KEYS = 2;
constexpr int SIGNALS_SENT = 2000;
int first_value, second_value, handler_value;
void* const CYCLE[] = {nullptr, &first_value, &second_value};

struct interrupted_run {
  pthread_key_t keys[KEYS] = {-1, -1};
  std::atomic<int> handled{0};
  // What thread 1 or its handler read that it could not have: a value no
  // one stored, or not the value it had just stored itself.
  std::atomic<int> wrong_reads{0};
  std::atomic<bool> sending{true};
};
interrupted_run interrupted;

bool known_value(void* v) {
  return v == nullptr || v == &first_value || v == &second_value || v == &handler_value;
}

void set_and_read_in_handler(int) {
  // Every other run leaves its values set, so the counts move here too.
  void* const mine = interrupted.handled.load() % 2 == 0 ? &handler_value : nullptr;
  for (pthread_key_t key : interrupted.keys) {
    if (!known_value(pthread_getspecific(key))) interrupted.wrong_reads.fetch_add(1);
    if (pthread_setspecific(key, mine) != 0 || pthread_getspecific(key) != mine) {
      interrupted.wrong_reads.fetch_add(1);
    }
  }
  // A handler installed with signal stays blocked until it says so.
  signal(SIGUSR1, SIG_ACKNOWLEDGE);
  interrupted.handled.fetch_add(1);
}

// Sends the next signal only once the last one was handled, so none merge
// and none is still on its way when the sender is done; a signal that is
// never handled ends the sending.  The sender sleeps while it waits, so
// that thread 1 and the neighbour keep the processors busy.
void send_one_at_a_time() {
  for (int sent = 0; sent < SIGNALS_SENT; ++sent) {
    const int handled = interrupted.handled.load();
    // kill after tarnwell.h is the C runtime's _kill: the process's signal,
    // taken on thread 1.
    kill(crt::getpid(), SIGUSR1);
    if (!test_support::eventually([&] { return interrupted.handled.load() != handled; },
                                  test_support::WAIT_LIMIT, test_support::QUICK_POLL)) {
      return;
    }
  }
}

void turn_values_over(std::size_t round) {
  for (pthread_key_t key : interrupted.keys) {
    void* const v = CYCLE[round % 3];
    const int handled_before = interrupted.handled.load();
    if (pthread_setspecific(key, v) != 0) interrupted.wrong_reads.fetch_add(1);
    void* const seen = pthread_getspecific(key);
    // A handler that ran since the set may have stored its own value.
    const bool handler_ran = interrupted.handled.load() != handled_before;
    if (!known_value(seen) || (!handler_ran && seen != v)) interrupted.wrong_reads.fetch_add(1);
  }
}

TEST(SpecificUnderSignals, HandlersInsideSetAndGetLeaveValuesAndCountsExact) {
  thread_record* me = pthread_self();
  ASSERT_EQ(me->tid, 1u);
  for (pthread_key_t& key : interrupted.keys) ASSERT_EQ(0, pthread_key_create(&key, nullptr));
  ASSERT_NE(signal(SIGUSR1, set_and_read_in_handler), SIG_ERR);

  std::atomic<bool> neighbour_stop{false};
  test_support::crt_thread neighbour([&] {
    for (std::size_t round = 0; !neighbour_stop.load(); ++round) {
      for (pthread_key_t key : interrupted.keys) pthread_setspecific(key, CYCLE[round % 3]);
    }
    for (pthread_key_t key : interrupted.keys) pthread_setspecific(key, nullptr);
  });
  test_support::crt_thread sender([] {
    send_one_at_a_time();
    interrupted.sending = false;
  });
  for (std::size_t round = 0; interrupted.sending.load(); ++round) {
    turn_values_over(round);
    // A signal that came as a must-complete section was being entered waits
    // for the next safe point, which set and get are not: the loop goes
    // through one when the record says that a signal waits.
    if (me->delivery_pending.load() != 0) pthread_yield();
  }
  ASSERT_TRUE(sender.join());
  neighbour_stop = true;
  ASSERT_TRUE(neighbour.join());
  EXPECT_EQ(SIGNALS_SENT, interrupted.handled.load());
  EXPECT_EQ(0, interrupted.wrong_reads.load());

  // Only thread 1 holds values now, one per key: each key's count is then
  // exactly one above free, as is the thread's own count.
  for (pthread_key_t key : interrupted.keys) ASSERT_EQ(0, pthread_setspecific(key, &first_value));
  EXPECT_EQ(KEYS, me->specific_count);
  for (pthread_key_t key : interrupted.keys) {
    EXPECT_EQ(16, pthread_key_delete(key)) << "key " << key << " held by thread 1";
    ASSERT_EQ(0, pthread_setspecific(key, nullptr));
    EXPECT_EQ(0, pthread_key_delete(key)) << "key " << key << " held by nobody";
  }
  EXPECT_EQ(0, me->specific_count);
}

}  // namespace
