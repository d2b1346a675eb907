// pthread_join and pthread_detach over records that outlive their threads.
#include <gtest/gtest.h>

#include <atomic>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "crt_thread.h"

namespace {

int last_errno() { return errno; }

// A thread that publishes its record, waits for the go-ahead, then exits
// with the given value.
struct exiting_thread {
  std::atomic<pthread_t> record{nullptr};
  std::atomic<bool> go{false};
  // Declared last because members are initialised in declaration order: the new thread uses record
  // and go as soon as it starts, so both must exist by then.
  test_support::crt_thread thread;
  explicit exiting_thread(void* value)
      : thread([this, value] {
          record = pthread_self();
          // The result is ignored, so a test that never sets go delays the exit by about five
          // seconds rather than blocking for ever.
          test_support::eventually([this] { return go.load(); });
          pthread_exit(value);
        }) {
    // The constructor waits for the record to be published, so tests can use t.record straight
    // away.
    EXPECT_TRUE(test_support::eventually([this] { return record.load() != nullptr; }));
  }
};

void* const EXIT_VALUE = reinterpret_cast<void*>(0x5150);

TEST(Join, AnEndedThreadIsJoinedAtOnceAndAgainWithTheSameValue) {
  exiting_thread t(EXIT_VALUE);
  t.go = true;
  t.thread.wait();
  // The second round shows that a join does not use up the record: the exit value can be fetched
  // again.
  for (int round = 0; round < 2; ++round) {
    void* got = nullptr;
    EXPECT_EQ(0, pthread_join(t.record, &got)) << "round " << round;
    EXPECT_EQ(EXIT_VALUE, got) << "round " << round;
  }
  EXPECT_EQ(0, pthread_join(t.record, nullptr));  // the value is optional
}

TEST(Join, WaitsForARunningThreadInJoinState) {
  exiting_thread t(EXIT_VALUE);
  // -2 is neither success nor the -1 of a failed join, so finding it later proves that the join
  // has not returned.
  std::atomic<int> result{-2};
  std::atomic<void*> got{nullptr};
  std::atomic<thread_record*> joiner{nullptr};
  test_support::crt_thread j([&] {
    joiner = pthread_self();
    void* v = nullptr;
    result = pthread_join(t.record, &v);
    got = v;
  });
  ASSERT_TRUE(test_support::eventually([&] {
    thread_record* r = joiner.load();
    return r != nullptr && r->state.load() == tarnwell::THREAD_JOIN_WAIT;
  }));
  EXPECT_STREQ("uthread_join", joiner.load()->state_file);
  EXPECT_EQ(-2, result.load());
  t.go = true;
  j.wait();
  EXPECT_EQ(0, result.load());
  EXPECT_EQ(EXIT_VALUE, got.load());
  // The joiner left its body without pthread_exit, so its record is expected to show the running
  // state again, not the join wait or the dead state.
  EXPECT_EQ(tarnwell::THREAD_RUNNING, joiner.load()->state.load());
}

TEST(Join, NeverAThreadIsEsrch) {
  // A zeroed record that belongs to no thread: the join must refuse it just as it refuses null.
  thread_record stranger{};
  for (pthread_t t : {static_cast<pthread_t>(nullptr), &stranger}) {
    errno = 0;
    EXPECT_EQ(-1, pthread_join(t, nullptr));
    EXPECT_EQ(ESRCH, last_errno());
  }
}

TEST(Join, SelfJoinIsRefusedInsteadOfWaitingForever) {
  EXPECT_EQ(-1, pthread_join(pthread_self(), nullptr));
  EXPECT_EQ(EDEADLK, last_errno());
}

TEST(Detach, NullsTheHandleAndMakesJoinsAndSecondDetachesFail) {
  exiting_thread t(EXIT_VALUE);
  // Detach nulls just the handle it is given. The copy keeps the old pointer, so the later calls
  // can still name the detached thread.
  pthread_t handle = t.record, copy = t.record;
  EXPECT_EQ(0, pthread_detach(&handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(-1, pthread_detach(&copy));
  EXPECT_EQ(ESRCH, last_errno());
  EXPECT_EQ(-1, pthread_join(copy, nullptr));
  EXPECT_EQ(ESRCH, last_errno());
  t.go = true;
  t.thread.wait();
  EXPECT_EQ(-1, pthread_join(copy, nullptr));  // also once it has ended
  EXPECT_EQ(ESRCH, last_errno());
}

// A pthread_t that names no record is looked up and refused; the memory it
// points at is left as it was.
TEST(Detach, AThreadHandleThatNamesNoRecordIsEsrchAndWritesNothing) {
  ASSERT_NE(pthread_self(), nullptr);
  // Aligned and sized like a real record, and filled with one pattern so that a write to any byte
  // shows up below.
  alignas(thread_record) unsigned char garbage[sizeof(thread_record)];
  for (unsigned char& byte : garbage) byte = 0xA5;
  pthread_t t = reinterpret_cast<pthread_t>(garbage);
  errno = 0;
  EXPECT_EQ(-1, pthread_detach(&t));
  EXPECT_EQ(ESRCH, last_errno());
  EXPECT_EQ(t, reinterpret_cast<pthread_t>(garbage));
  for (unsigned char byte : garbage) ASSERT_EQ(byte, 0xA5);
}

TEST(Detach, NullPointerOrNullThreadIsEinval) {
  pthread_t null_thread = nullptr;
  // Detach answers EINVAL for a null thread, where join answers ESRCH.
  for (pthread_t* t : {static_cast<pthread_t*>(nullptr), &null_thread}) {
    errno = 0;
    EXPECT_EQ(-1, pthread_detach(t));
    EXPECT_EQ(EINVAL, last_errno());
  }
}

TEST(Detach, DetachingDuringAJoinMakesThatJoinFailWhenTheThreadEnds) {
  exiting_thread t(EXIT_VALUE);
  std::atomic<int> result{-2}, error{0};
  std::atomic<thread_record*> joiner{nullptr};
  test_support::crt_thread j([&] {
    joiner = pthread_self();
    result = pthread_join(t.record, nullptr);
    // errno is per thread, so the joiner has to copy its own value out for the main thread to
    // check.
    error = last_errno();
  });
  // The detach must come after the join has begun to wait. Done earlier, it would make the join
  // fail at once and leave this case untested.
  ASSERT_TRUE(test_support::eventually([&] {
    thread_record* r = joiner.load();
    return r != nullptr && r->state.load() == tarnwell::THREAD_JOIN_WAIT;
  }));
  pthread_t handle = t.record;
  ASSERT_EQ(0, pthread_detach(&handle));
  t.go = true;
  j.wait();
  EXPECT_EQ(-1, result.load());
  EXPECT_EQ(ESRCH, error.load());
}

}  // namespace
