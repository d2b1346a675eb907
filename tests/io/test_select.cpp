// select: a wait on handles that a signal ends, its time-outs and its
// failures.
#include <platform/faults.h>
#include <platform/inspect.h>

#include <gtest/gtest.h>

#include <sys/select.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "io_support.h"

namespace {

using io_test::socket_pair;

int highest_of(std::initializer_list<int> handles) { return std::max(handles) + 1; }

fd_set set_of(std::initializer_list<int> handles) {
  fd_set set;
  FD_ZERO(&set);
  for (int handle : handles) FD_SET(handle, &set);
  return set;
}

bool same_set(const fd_set& a, const fd_set& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Select, ASocketThatBecomesReadableEndsAnEndlessWaitWithOnlyItsBitLeft) {
  socket_pair ready_later;
  socket_pair idle;
  fd_set readable = set_of({ready_later.watched, idle.watched});
  fd_set writable = set_of({});
  pthread_t writer = io_test::start_thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ready_later.make_readable();
  });
  EXPECT_EQ(select(highest_of({ready_later.watched, idle.watched}), &readable, &writable, nullptr,
                   nullptr),
            1);
  EXPECT_TRUE(same_set(readable, set_of({ready_later.watched})));
  EXPECT_TRUE(same_set(writable, set_of({})));
  io_test::join(writer);
}

TEST(Select, TheThreeNamesAreOneEntry) {
  socket_pair pair;
  pair.make_readable();
  for (auto* entry : {&select, &_select, &__select}) {
    fd_set readable = set_of({pair.watched});
    timeval limit = io_test::after_ms(5000);
    EXPECT_EQ(entry(pair.watched + 1, &readable, nullptr, nullptr, &limit), 1);
  }
}

TEST(Select, ATimeOutWithNothingReadyFailsWithEtimedoutAndLeavesTheSets) {
  socket_pair idle;
  for (long ms : {0L, 30L}) {
    fd_set readable = set_of({idle.watched});
    fd_set excepted = set_of({idle.watched});
    timeval limit = io_test::after_ms(ms);
    errno = 0;
    EXPECT_EQ(select(idle.watched + 1, &readable, nullptr, &excepted, &limit), -1) << ms;
    EXPECT_EQ(errno, ETIMEDOUT) << ms;
    EXPECT_TRUE(same_set(readable, set_of({idle.watched}))) << ms;
    EXPECT_TRUE(same_set(excepted, set_of({idle.watched}))) << ms;
  }
}

// A zero time-out does not wait for the polling thread: it answers the
// result only if one is there already at the caller's look, and the sets
// show exactly what the answer says.
TEST(Select, AZeroTimeOutAnswersWhatIsThereAtOnce) {
  socket_pair ready;
  ready.make_readable();
  for (int round = 0; round < 50; ++round) {
    fd_set readable = set_of({ready.watched});
    timeval limit{0, 0};
    errno = 0;
    const int result = select(ready.watched + 1, &readable, nullptr, nullptr, &limit);
    if (result == 1) {
      EXPECT_TRUE(same_set(readable, set_of({ready.watched})));
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(errno, ETIMEDOUT);
      EXPECT_TRUE(same_set(readable, set_of({ready.watched})));
    }
  }
}

TEST(Select, PthreadKillRunsTheHandlerThenSelectFailsWithEintr) {
  socket_pair idle;
  std::atomic<int> result{0};
  std::atomic<int> error{0};
  pthread_t waiter = io_test::start_thread([&] {
    io_test::catch_usr1();
    fd_set readable = set_of({idle.watched});
    result = select(idle.watched + 1, &readable, nullptr, nullptr, nullptr);
    error = errno;
  });
  ASSERT_TRUE(io_test::wait_for_state(waiter, tarnwell::THREAD_SELECT_WAIT));
  ASSERT_EQ(pthread_kill(waiter, SIGUSR1), 0);
  io_test::join(waiter);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(error.load(), EINTR);
  EXPECT_EQ(io_test::usr1_log.runs.load(), 1);
  EXPECT_EQ(io_test::usr1_log.thread.load(), waiter);
}

// How many of the process's threads bear the host name, as top -H and
// debuggers show it.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

std::string host_name_of_caller() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string line;
  std::getline(comm, line);
  return line;
}

// The polling thread serves its caller's call and runs none of the
// application's code: it bears its caller's name, not one of its own, and
// a signal for the caller still runs on the caller.
TEST(Select, ThePollingThreadBearsItsCallersNameAndTakesNoSignalOfItsCallers) {
  socket_pair idle;
  std::atomic<int> result{0};
  std::string waiter_name;
  pthread_t waiter = io_test::start_thread([&] {
    io_test::catch_usr1();
    waiter_name = host_name_of_caller();
    fd_set readable = set_of({idle.watched});
    result = select(idle.watched + 1, &readable, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(io_test::wait_for_state(waiter, tarnwell::THREAD_SELECT_WAIT));
  EXPECT_TRUE(io_test::wait_until([&] { return threads_named(waiter_name) == 2; }))
      << threads_named(waiter_name) << " threads named " << waiter_name;
  ASSERT_EQ(pthread_kill(waiter, SIGUSR1), 0);
  io_test::join(waiter);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(io_test::usr1_log.runs.load(), 1);
  EXPECT_EQ(io_test::usr1_log.thread.load(), waiter);
}

// The handler makes the watched socket readable: select can answer 1 only
// if the signal was delivered before it began to wait.
socket_pair* entry_pair = nullptr;
void make_entry_pair_readable(int) { entry_pair->make_readable(); }

TEST(Select, ASignalPendingBeforeTheCallIsDeliveredOnEntry) {
  socket_pair pair;
  entry_pair = &pair;
  std::atomic<bool> caught{false};
  std::atomic<bool> signalled{false};
  std::atomic<int> result{0};
  pthread_t waiter = io_test::start_thread([&] {
    io_test::catch_usr1(make_entry_pair_readable);
    caught = true;
    // Runs outside the library until the signal is pending, so that the
    // sender can only leave it for the next safe point.
    while (!signalled.load()) {
    }
    fd_set readable = set_of({pair.watched});
    timeval limit = io_test::after_ms(5000);
    result = select(pair.watched + 1, &readable, nullptr, nullptr, &limit);
  });
  ASSERT_TRUE(io_test::wait_until([&] { return caught.load(); }));
  ASSERT_EQ(pthread_kill(waiter, SIGUSR1), 0);
  signalled = true;
  io_test::join(waiter);
  EXPECT_EQ(result.load(), 1);
}

TEST(Select, FailuresOfTheCRuntimesSelectEndTheCall) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  close(ends[1]);
  struct failure {
    int handle_count;
    int handle;
    int error;
  } const failures[] = {
      {ends[0] + 1, ends[0], EBADF},      // a closed handle
      {FD_SETSIZE + 1, ends[0], EINVAL},  // more handles than a set holds
  };
  for (const failure& f : failures) {
    fd_set readable = set_of({f.handle});
    errno = 0;
    EXPECT_EQ(select(f.handle_count, &readable, nullptr, nullptr, nullptr), -1) << f.error;
    EXPECT_EQ(errno, f.error);
    EXPECT_TRUE(same_set(readable, set_of({f.handle})));
  }
}

// A count no set can hold is the caller's mistake, whatever the time-out:
// it must not depend on whether the polling thread saw it before a short
// wait ran out.
TEST(Select, AHandleCountOutOfRangeIsRefusedWhateverTheTimeOut) {
  socket_pair pair;
  for (int count : {-1, INT_MIN, FD_SETSIZE + 1, INT_MAX}) {
    for (timeval limit : {timeval{0, 0}, timeval{0, 1000}}) {
      fd_set readable = set_of({pair.watched});
      errno = 0;
      EXPECT_EQ(select(count, &readable, nullptr, nullptr, &limit), -1) << count;
      EXPECT_EQ(errno, EINVAL) << count << " handles, " << limit.tv_usec << " us";
      EXPECT_TRUE(same_set(readable, set_of({pair.watched})));
    }
  }
}

TEST(Select, ANegativeTimeOutIsRefused) {
  socket_pair pair;
  for (timeval limit : {timeval{-1, 0}, timeval{0, -1}}) {
    fd_set readable = set_of({pair.watched});
    errno = 0;
    EXPECT_EQ(select(pair.watched + 1, &readable, nullptr, nullptr, &limit), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

// 4294967.296 seconds are 2^32 milliseconds: wrapped to 32 bits, the wait
// would be no wait at all.
TEST(Select, ATimeOutTooLongForThirtyTwoBitsIsClampedNotWrapped) {
  socket_pair pair;
  pthread_t writer = io_test::start_thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.make_readable();
  });
  for (timeval limit :
       {timeval{4294967, 296000}, timeval{std::numeric_limits<time_t>::max() / 1000 + 1, 0}}) {
    fd_set readable = set_of({pair.watched});
    EXPECT_EQ(select(pair.watched + 1, &readable, nullptr, nullptr, &limit), 1);
  }
  io_test::join(writer);
}

struct resource_failure {
  platform::faults::fault kind;
  int error;
};

TEST(Select, ResourcesThatCannotBeHadFailTheCallWithoutALeak) {
  socket_pair idle;
  const resource_failure failures[] = {
      {platform::faults::fault::allocation, ENOMEM},
      {platform::faults::fault::event_semaphore_creation, EAGAIN},
      {platform::faults::fault::thread_creation, EAGAIN},
  };
  pthread_self();
  for (const resource_failure& f : failures) {
    const long blocks = platform::inspect::live_heap_blocks();
    fd_set readable = set_of({idle.watched});
    platform::faults::fail_next(f.kind, 1);
    errno = 0;
    // No time limit: a call that went on to wait would never come back.
    EXPECT_EQ(select(idle.watched + 1, &readable, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, f.error);
    platform::faults::reset();
    EXPECT_EQ(platform::inspect::live_heap_blocks(), blocks);
  }
}

// Handle 0 is asked about the bytes waiting on it; a ready handle 0 ends
// the wait by itself and counts in the result.
class StandardInput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(ends_), 0);
    saved_ = dup(0);
    ASSERT_EQ(dup2(ends_[0], 0), 0);
  }
  void TearDown() override {
    dup2(saved_, 0);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  void put() { ASSERT_EQ(::write(ends_[1], "abc", 3), 3); }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST_F(StandardInput, BytesWaitingOnHandleZeroEndTheWaitAndCount) {
  socket_pair other;
  pthread_t writer = io_test::start_thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    put();
  });
  fd_set readable = set_of({0, other.watched});
  EXPECT_EQ(select(other.watched + 1, &readable, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(same_set(readable, set_of({0})));
  io_test::join(writer);

  other.make_readable();
  readable = set_of({0, other.watched});
  EXPECT_EQ(select(other.watched + 1, &readable, nullptr, nullptr, nullptr), 2);
  EXPECT_TRUE(same_set(readable, set_of({0, other.watched})));
}

// Handle 0 is only probed, never given to the C runtime's select: closed,
// it is simply not ready, and the other handles keep their answers.
TEST(Select, AClosedHandleZeroIsNotReadyAndCostsTheOthersNothing) {
  socket_pair ready;
  socket_pair idle;
  ready.make_readable();
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  fd_set readable = set_of({0, ready.watched});
  timeval limit = io_test::after_ms(5000);
  errno = 0;
  const int found = select(ready.watched + 1, &readable, nullptr, nullptr, &limit);
  const int found_errno = errno;
  fd_set nothing_ready = set_of({0, idle.watched});
  limit = io_test::after_ms(30);
  errno = 0;
  const int timed_out = select(idle.watched + 1, &nothing_ready, nullptr, nullptr, &limit);
  const int timed_out_errno = errno;
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(found, 1) << "errno " << found_errno;
  EXPECT_TRUE(same_set(readable, set_of({ready.watched})));
  EXPECT_EQ(timed_out, -1);
  EXPECT_EQ(timed_out_errno, ETIMEDOUT);
  EXPECT_TRUE(same_set(nothing_ready, set_of({0, idle.watched})));
}

}  // namespace
