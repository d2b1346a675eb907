// The two guards count in the caller's record, and state changes keep the
// module and line that made them.
#include <gtest/gtest.h>

#include <atomic>

#include <platform/crt.h>
#include <platform/faults.h>
#include <platform/os2.h>

#include "crt_thread.h"

#include <tarnwell.h>

#include "core/guards.h"
#include "core/thread_record.h"

namespace {

using test_support::crt_thread;
using test_support::eventually;

// Each guard adds one to the calling thread's count when built and takes it back when its scope
// ends, so the expected values follow the braces: 3 inside inner, 4 with the list guard, 2 after
// inner, 0 at the end.
TEST(Guards, NestingFollowsEveryEnterAndLeave) {
  thread_record* me = pthread_self();
  {
    tarnwell::must_complete_guard outer;
    {
      // Given the record, where outer and inner find it themselves; the 3 read below shows that
      // both forms count in one place.
      tarnwell::must_complete_guard middle(me);
      {
        tarnwell::must_complete_guard inner;
        EXPECT_EQ(me->must_complete_nesting.load(), 3);
        EXPECT_EQ(me->must_complete_count, 3u) << "the OS/2 count word is the record's";
        {
          tarnwell::thread_list_guard list_guard;
          EXPECT_EQ(me->must_complete_nesting.load(), 4);
        }
        {
          // An opening gives back one level, not all of them: 3 drops to 2 here and returns to 3
          // when its scope ends.
          tarnwell::must_complete_opening opening(me);
          EXPECT_EQ(me->must_complete_nesting.load(), 2);
          EXPECT_EQ(me->must_complete_count, 2u);
        }
        EXPECT_EQ(me->must_complete_nesting.load(), 3);
      }
      EXPECT_EQ(me->must_complete_nesting.load(), 2);
    }
  }
  EXPECT_EQ(me->must_complete_nesting.load(), 0);
  EXPECT_EQ(me->must_complete_count, 0u);
}

TEST(Guards, ThreadWithoutRecordIsAdoptedByItsFirstGuard) {
  thread_record* record = nullptr;
  int nesting_inside = -1;
  crt_thread thread([&] {
    tarnwell::must_complete_guard guard;
    // Read from the slot directly, because pthread_self would adopt the thread itself and hide
    // whether the guard had done so.
    record = static_cast<thread_record*>(*crt::thread_pointer_slot());
    nesting_inside = record != nullptr ? record->must_complete_nesting.load() : -1;
  });
  ASSERT_TRUE(thread.join());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(nesting_inside, 1);
  // Read after the thread has ended, so this relies on the record outliving its thread.
  EXPECT_EQ(record->must_complete_nesting.load(), 0);
}

TEST(SetThreadState, RecordsModuleAndLineAndReturnsForOrdinaryStates) {
  thread_record* me = pthread_self();
  tarnwell::set_thread_state(tarnwell::THREAD_JOIN_WAIT, tarnwell::MODULE_JOIN, 77);
  EXPECT_EQ(me->state.load(), tarnwell::THREAD_JOIN_WAIT);
  // EXPECT_EQ on C strings compares addresses, so this expects the very pointer that was passed
  // in; the suspend test compares the text instead.
  EXPECT_EQ(me->state_file, tarnwell::MODULE_JOIN);
  EXPECT_EQ(me->state_line, 77);
  tarnwell::set_thread_state(tarnwell::THREAD_RUNNING, tarnwell::MODULE_JOIN, 78);
  EXPECT_EQ(me->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_EQ(me->state_line, 78);
}

TEST(SetThreadState, SuspendedStateSuspendsUntilResumed) {
  std::atomic<thread_record*> record{nullptr};
  std::atomic<bool> past{false};
  crt_thread thread([&] {
    record = pthread_self();
    tarnwell::set_thread_state(tarnwell::THREAD_SUSPENDED, tarnwell::MODULE_SUSPEND, 5);
    past = true;
  });
  // The record stays null until the thread publishes it, hence the check before the state is read.
  ASSERT_TRUE(eventually([&] {
    thread_record* seen = record.load();
    return seen != nullptr && seen->state.load() == tarnwell::THREAD_SUSPENDED;
  }));
  EXPECT_STREQ(record.load()->state_file, "uthread_suspend");
  EXPECT_EQ(record.load()->state_line, 5);
  // A resume that comes before the suspension has taken hold is refused;
  // repeat it until the thread is past.
  EXPECT_TRUE(eventually([&] {
    os2::DosResumeThread(record.load()->tid);
    return past.load();
  }));
  ASSERT_TRUE(thread.join());
}

}  // namespace
