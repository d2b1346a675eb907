// Library priorities are bookkeeping: the range is tested before the look-up,
// and only live threads have one.
#include <gtest/gtest.h>

#include <atomic>

#include <tarnwell.h>

#include <platform/os2.h>

#include "core/thread_record.h"
#include "crt_thread.h"

namespace {

int last_errno() { return errno; }

// Reads the priority that OS/2 itself holds for the calling thread. The second argument is null
// because the process block is not needed.
std::uint32_t os2_priority_word() {
  os2::thread_info_block* block = nullptr;
  os2::DosGetInfoBlocks(&block, nullptr);
  return block->system->priority;
}

TEST(Priority, SetThenGetOverTheWholeRangeWithoutTouchingTheOs2Priority) {
  pthread_t me = pthread_self();
  const std::uint32_t os2_before = os2_priority_word();
  // 0 and 126 are the two ends of the accepted range.
  for (int prio : {0, 64, 126}) {
    EXPECT_EQ(0, pthread_setprio(me, prio));
    EXPECT_EQ(prio, pthread_getprio(me));
  }
  EXPECT_EQ(os2_before, os2_priority_word());
}

TEST(Priority, OutOfRangeIsEinvalAndChangesNothing) {
  pthread_t me = pthread_self();
  ASSERT_EQ(0, pthread_setprio(me, 40));
  // 127 and -1 are the first values outside the range. 256 would pass as 0 if just its low byte
  // were tested.
  for (int bad : {127, -1, 256, 1000}) {
    errno = 0;
    EXPECT_EQ(-1, pthread_setprio(me, bad)) << bad;
    EXPECT_EQ(EINVAL, last_errno()) << bad;
  }
  EXPECT_EQ(40, pthread_getprio(me));
}

TEST(Priority, UnknownThreadIsEsrchForSetButEinvalForGetAndRangeComesFirst) {
  thread_record stranger{};
  EXPECT_EQ(-1, pthread_setprio(&stranger, 10));
  EXPECT_EQ(ESRCH, last_errno());
  EXPECT_EQ(-1, pthread_setprio(nullptr, 10));
  EXPECT_EQ(ESRCH, last_errno());
  // Both arguments are wrong here, so EINVAL instead of ESRCH shows that the range is tested
  // before the thread is looked up.
  EXPECT_EQ(-1, pthread_setprio(&stranger, 127));
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(-1, pthread_getprio(&stranger));
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(-1, pthread_getprio(nullptr));
  EXPECT_EQ(EINVAL, last_errno());
}

TEST(Priority, EndedThreadIsEsrchForSetAndEinvalForGet) {
  std::atomic<pthread_t> ended{nullptr};
  test_support::crt_thread t([&] {
    ended = pthread_self();
    pthread_exit(nullptr);
  });
  // The thread must have ended before the checks, as a live one would still have a priority.
  t.wait();
  ASSERT_NE(nullptr, ended.load());
  EXPECT_EQ(-1, pthread_setprio(ended, 10));
  EXPECT_EQ(ESRCH, last_errno());
  EXPECT_EQ(-1, pthread_getprio(ended));
  EXPECT_EQ(EINVAL, last_errno());
}

TEST(Priority, AnotherLiveThreadsPriorityCanBeSet) {
  std::atomic<pthread_t> other{nullptr};
  std::atomic<bool> done{false};
  test_support::crt_thread t([&] {
    other = pthread_self();
    // Keeps the thread alive, and so known to the library, while its priority is set and read; the
    // wait gives up after about five seconds.
    test_support::eventually([&] { return done.load(); });
  });
  ASSERT_TRUE(test_support::eventually([&] { return other.load() != nullptr; }));
  EXPECT_EQ(0, pthread_setprio(other, 99));
  EXPECT_EQ(99, pthread_getprio(other));
  EXPECT_EQ(99, other.load()->priority.load());
  done = true;
  t.wait();
}

std::atomic<int> yields_delivered{0};
void count_delivery(int) { ++yields_delivered; }

TEST(Yield, DeliversFlaggedSignalsExceptInsideAMustCompleteSection) {
  thread_record* me = pthread_self();
  // The handler is written straight into the record, without going through sigaction.
  me->signal_state.actions[SIGUSR2].handler = &count_delivery;
  me->signal_state.actions[SIGUSR2].flags = 0;
  // Flagging takes two steps: the signal's bit in pending, and a count in delivery_pending.
  // Delivery has to clear both, as the last two checks confirm.
  auto flag_signal = [&] {
    me->signal_state.pending.fetch_or(tarnwell::signal_bit(SIGUSR2));
    me->delivery_pending.fetch_add(1);
  };
  flag_signal();
  // Inside a must-complete section, as far as the safe point can tell.
  me->must_complete_nesting.fetch_add(1);
  pthread_yield();
  me->must_complete_nesting.fetch_sub(1);
  EXPECT_EQ(0, yields_delivered.load());
  // The signal was flagged once. The yield inside the section left it pending, so this one
  // delivers it and the count goes from 0 to 1.
  pthread_yield();
  EXPECT_EQ(1, yields_delivered.load());
  EXPECT_EQ(0, me->delivery_pending.load());
  EXPECT_EQ(0u, me->signal_state.pending.load());
}

}  // namespace
