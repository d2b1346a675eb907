// A signal whose action ends the process, taken while the other threads
// wait in _pause, suspended and for a mutex: the termination walk wakes and
// ends each of them, spares thread 1, and the process ends with code 3
// after the one-line report.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <string>

#include <tarnwell.h>

#include "child_capture.h"
#include "test_kill_support.h"

namespace {

using kill_test::start_thread;
using kill_test::wait_for_state;

TEST(TerminationWalk, EndsAProcessWhoseThreadsWaitInPauseSuspendedAndForAMutex) {
  // Shared with the child: the id of the thread that takes the signal.
  auto* ending_tid = static_cast<std::atomic<std::uint32_t>*>(
      mmap(nullptr, sizeof(std::atomic<std::uint32_t>), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(ending_tid, MAP_FAILED);
  ending_tid->store(0);

  const test_support::child_outcome result = test_support::run_in_child([ending_tid] {
    pthread_t initial = pthread_self();
    pthread_mutex_t mutex = nullptr;
    pthread_mutex_init(&mutex, nullptr);
    pthread_mutex_lock(&mutex);
    pthread_t pauser = start_thread([] { _pause(); });
    pthread_t suspended = start_thread([] { pthread_suspend_np(pthread_self()); });
    pthread_t locker = start_thread([&mutex] { pthread_mutex_lock(&mutex); });
    start_thread([=] {
      if (!wait_for_state(pauser, tarnwell::THREAD_SIGNAL_WAIT) ||
          !wait_for_state(suspended, tarnwell::THREAD_SUSPENDED) ||
          !wait_for_state(locker, tarnwell::THREAD_MUTEX_WAIT) ||
          !wait_for_state(initial, tarnwell::THREAD_SIGNAL_WAIT)) {
        _exit(98);
      }
      ending_tid->store(pthread_self()->tid);
      raise(SIGTERM);
      _exit(97);
    });
    // Thread 1 is woken by the walk but not ended: it goes on here until
    // the process ends.
    _pause();
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });

  ASSERT_FALSE(result.timed_out) << "the walk did not end the process";
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.standard_error, "\nProcess terminated by SIGTERM in thread " +
                                       std::to_string(ending_tid->load()) + "\n");
  EXPECT_GT(ending_tid->load(), 1u);
  munmap(ending_tid, sizeof(std::atomic<std::uint32_t>));
}

}  // namespace
