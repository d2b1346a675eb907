// One-time initialisation: exactly one run under concurrent first calls,
// whether the object's mutex word was set up by the application or left
// null by PTHREAD_ONCE_INIT.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <tarnwell.h>

namespace {

constexpr int CALLERS = 8;

std::atomic<int> routine_runs{0};
std::atomic<bool> routine_finished{false};

// Slow enough that the other callers arrive while it runs.
void slow_routine() {
  routine_runs.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  routine_finished.store(true);
}

pthread_once_t shared_once = PTHREAD_ONCE_INIT;
std::atomic<bool> go{false};

// Every caller must see the routine finished when its own call returns.
void* call_once(void*) {
  while (!go.load()) {
  }
  const int result = pthread_once(&shared_once, slow_routine);
  return reinterpret_cast<void*>(result == 0 && routine_finished.load());
}

void run_concurrent_first_calls() {
  pthread_t callers[CALLERS];
  for (pthread_t& caller : callers)
    ASSERT_EQ(pthread_create(&caller, nullptr, call_once, nullptr), 0);
  go.store(true);
  for (pthread_t caller : callers) {
    void* saw_finished = nullptr;
    ASSERT_EQ(pthread_join(caller, &saw_finished), 0);
    EXPECT_NE(saw_finished, nullptr);
  }
  EXPECT_EQ(routine_runs.load(), 1);
}

TEST(Once, ConcurrentFirstCallsOnAStaticallyInitialisedObjectRunTheRoutineOnce) {
  ASSERT_EQ(shared_once.mutex, nullptr);
  run_concurrent_first_calls();
  EXPECT_EQ(shared_once.done, 1u);
}

TEST(Once, ConcurrentFirstCallsSerialiseOnTheObjectsOwnMutex) {
  ASSERT_EQ(pthread_mutex_init(&shared_once.mutex, nullptr), 0);
  const pthread_mutex_t own = shared_once.mutex;
  run_concurrent_first_calls();
  EXPECT_EQ(shared_once.mutex, own);
}

// Once done, a call neither runs the routine nor touches the mutex word:
// a word that no longer holds a mutex would give it away.
TEST(Once, LaterCallsReturnAtOnceWithoutTheMutex) {
  pthread_once_t once = PTHREAD_ONCE_INIT;
  ASSERT_EQ(pthread_once(&once, slow_routine), 0);
  once.mutex = nullptr;
  errno = 0;
  EXPECT_EQ(pthread_once(&once, slow_routine), 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(once.mutex, nullptr);
  EXPECT_EQ(routine_runs.load(), 1);
}

TEST(Once, NullObjectOrRoutineIsRefused) {
  pthread_once_t once = PTHREAD_ONCE_INIT;
  errno = 0;
  EXPECT_EQ(pthread_once(nullptr, slow_routine), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(pthread_once(&once, nullptr), -1);
  EXPECT_EQ(routine_runs.load(), 0);
}

}  // namespace
