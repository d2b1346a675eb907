// The host's own fork beside busy threads: the child has only the forking
// thread, so no lock that another thread of the parent held at the moment
// of the fork may stay held there.  Each row keeps sibling threads busy on
// one kind of object while the parent forks again and again; every child
// makes the first calls a child would make and must end promptly.
#include <platform/crt.h>
#include <platform/os2.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <tarnwell.h>

#include "child_capture.h"
#include "test_kill_support.h"

namespace {

using kill_test::join;
using kill_test::start_thread;

constexpr int ROUNDS = 200;
constexpr std::chrono::seconds CHILD_LIMIT{10};
constexpr os2::HMODULE NO_SUCH_MODULE = 0x7FFF0001;

// Exit codes of the child, one for each call that failed outright (a call
// that hangs shows as a child killed after the limit).
enum child_failure { SEMAPHORE = 1, MUTEX_SEMAPHORE, MODULE, HANDLE, ALARM, SELECT, THREAD };

// A post-one semaphore that the sibling and the child both use: the child
// may find its queue's lock held by the sibling.
os2::HEV shared_event = 0;

bool post_and_take(os2::HEV event) {
  return os2::DosPostEventSem(event) == os2::NO_ERROR &&
         os2::DosWaitEventSem(event, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR;
}

bool event_semaphore_round() {
  if (!post_and_take(shared_event)) return false;
  os2::HEV event = 0;
  if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) return false;
  const bool posted = post_and_take(event);
  return os2::DosCloseEventSem(event) == os2::NO_ERROR && posted;
}

bool mutex_semaphore_round() {
  os2::HMTX mutex = 0;
  if (os2::DosCreateMutexSem(nullptr, &mutex, 0, 0) != os2::NO_ERROR) return false;
  const bool held = os2::DosRequestMutexSem(mutex, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR &&
                    os2::DosReleaseMutexSem(mutex) == os2::NO_ERROR;
  return os2::DosCloseMutexSem(mutex) == os2::NO_ERROR && held;
}

// A look-up in the module table (the handle names nothing, which is the
// answer wanted: the table's lock is taken all the same).
bool module_round() {
  char name[64];
  return os2::DosQueryModuleName(NO_SUCH_MODULE, sizeof name, name) == os2::ERROR_INVALID_HANDLE;
}

bool handle_round() {
  const int handle = socket(AF_INET, SOCK_STREAM, 0);
  return handle >= 0 && (crt::close)(handle) == 0;
}

bool alarm_round() {
  alarm(100);
  return alarm(0) > 0;
}

int ready_pair[2] = {-1, -1};  // always readable

// A select that its polling thread answers at its first look, which it
// takes holding the lock that serialises the polling threads.
int ready_select_round(const timeval* limit) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(ready_pair[0], &readable);
  timeval left = limit != nullptr ? *limit : timeval{};
  return select(ready_pair[0] + 1, &readable, nullptr, nullptr, limit != nullptr ? &left : nullptr);
}

// The child's has no time-out: only its polling thread can end it.
bool child_select_round() { return ready_select_round(nullptr) == 1; }

void sibling_select_round() {
  const timeval second{1, 0};
  ready_select_round(&second);
}

void* return_argument(void* argument) { return argument; }

bool thread_round() {
  pthread_t thread = nullptr;
  void* value = nullptr;
  int token = 0;
  return pthread_create(&thread, nullptr, return_argument, &token) == 0 &&
         pthread_join(thread, &value) == 0 && value == &token;
}

// What the child does: a little of everything, each call once.
void first_calls_of_a_child() {
  if (!event_semaphore_round()) _exit(SEMAPHORE);
  if (!mutex_semaphore_round()) _exit(MUTEX_SEMAPHORE);
  if (!module_round()) _exit(MODULE);
  if (!handle_round()) _exit(HANDLE);
  if (!alarm_round()) _exit(ALARM);
  if (!child_select_round()) _exit(SELECT);
  if (!thread_round()) _exit(THREAD);
}

struct busy_kind {
  const char* name;
  void (*round)();
  int siblings;
};

void sleep_round() { _sleep2(0); }

// Several selects at once, so that their polling threads queue for the
// lock that serialises them.
const busy_kind BUSY_KINDS[] = {
    {"sleep", sleep_round, 1},
    {"event_semaphores", [] { event_semaphore_round(); }, 1},
    {"mutex_semaphores", [] { mutex_semaphore_round(); }, 1},
    {"modules", [] { module_round(); }, 1},
    {"handles", [] { handle_round(); }, 1},
    {"alarms", [] { alarm_round(); }, 1},
    {"select", sibling_select_round, 4},
};

std::string kind_name(const ::testing::TestParamInfo<busy_kind>& info) { return info.param.name; }

class HostFork : public ::testing::TestWithParam<busy_kind> {};

// Threads that repeat one round until the test is done with them, even
// when it stops early.
class busy_siblings {
 public:
  busy_siblings(void (*round)(), int count) {
    for (int i = 0; i < count; ++i) {
      threads_.push_back(start_thread([this, round] {
        while (!stop_.load()) {
          round();
          rounds_.fetch_add(1);
        }
      }));
    }
  }
  ~busy_siblings() {
    stop_.store(true);
    for (pthread_t thread : threads_) join(thread);
  }
  busy_siblings(const busy_siblings&) = delete;
  busy_siblings& operator=(const busy_siblings&) = delete;

  bool started() const {
    return kill_test::wait_until([this] { return rounds_.load() > 0; });
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::vector<pthread_t> threads_;
};

TEST_P(HostFork, ChildBesideABusySiblingMakesItsFirstCallsAndEnds) {
  ASSERT_EQ(os2::DosCreateEventSem(nullptr, &shared_event, os2::DCE_POSTONE, 0), os2::NO_ERROR);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ready_pair), 0);
  ASSERT_EQ(::write(ready_pair[1], "x", 1), 1);
  {
    const busy_siblings siblings(GetParam().round, GetParam().siblings);
    ASSERT_TRUE(siblings.started());
    for (int round = 0; round < ROUNDS; ++round) {
      const test_support::child_outcome outcome =
          test_support::run_in_child(first_calls_of_a_child, CHILD_LIMIT);
      ASSERT_FALSE(outcome.timed_out) << "the child hung, round " << round;
      ASSERT_TRUE(outcome.exited) << "round " << round;
      ASSERT_EQ(outcome.exit_code, test_support::BODY_RETURNED)
          << "round " << round << ": " << outcome.standard_error;
    }
  }
  EXPECT_EQ(os2::DosCloseEventSem(shared_event), os2::NO_ERROR);
  ::close(ready_pair[0]);
  ::close(ready_pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostFork, ::testing::ValuesIn(BUSY_KINDS), kind_name);

std::atomic<int> child_alarms{0};
void count_alarm(int) { child_alarms.fetch_add(1); }

// The timer thread of the parent is not in the child: an alarm armed there
// still comes, and none armed in the parent is left there.
TEST(HostForkAlarm, TheChildStartsWithNoAlarmAndItsOwnFires) {
  EXPECT_EQ(alarm(100), 0u);
  const test_support::child_outcome outcome = test_support::run_in_child([] {
    const signal_action action{count_alarm, 0, 0};
    if (_sigaction(SIGALRM, &action, nullptr) != 0) _exit(1);
    if (alarm(1) != 0) _exit(2);  // nothing armed in the child
    for (int slept = 0; slept < 10 && child_alarms.load() == 0; ++slept) _sleep2(500);
    if (child_alarms.load() != 1) _exit(3);
  });
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, test_support::BODY_RETURNED) << outcome.standard_error;
  EXPECT_GT(alarm(0), 90u);
}

}  // namespace
