// Thread records: adoption of thread 1 and of threads started through the C
// runtime, the registry lists, _threadstore, the guards and the state
// bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The platform before any host header that names signals or errors.
#include <platform/crt.h>
#include <platform/faults.h>
#include <platform/os2.h>

#include "child_capture.h"
#include "crt_thread.h"

#include <tarnwell.h>

#include "core/thread_record.h"

namespace {

using test_support::crt_thread;
using test_support::wait_until;

int records_on(const std::atomic<thread_record*>& head) {
  int count = 0;
  for (thread_record* r = head.load(); r != nullptr; r = r->next.load()) ++count;
  return count;
}

// --- thread 1 --------------------------------------------------------------

// Each way into the library that a first call may take.
struct first_call {
  const char* name;
  void (*call)();
};

class InitialThreadAdoption : public ::testing::TestWithParam<first_call> {};

TEST_P(InitialThreadAdoption, FirstCallAdoptsThreadOneAndOnlyOnce) {
  ASSERT_EQ(crt::gettid(), 1) << "the test must run on the process's first thread";
  ASSERT_EQ(tarnwell::initial_thread, nullptr);
  ASSERT_EQ(tarnwell::thread_list.load(), nullptr);

  GetParam().call();

  thread_record* record = tarnwell::initial_thread;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record, tarnwell::current_record());
  EXPECT_EQ(record->tid, 1u);
  EXPECT_EQ(tarnwell::thread_list.load(), record);
  EXPECT_EQ(record->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_STREQ(record->state_file, "uthread_self");
  EXPECT_NE(record->state_line, 0);

  EXPECT_EQ(pthread_self(), record);
  EXPECT_EQ(pthread_self(), record);
  EXPECT_EQ(tarnwell::initial_thread, record);
  EXPECT_EQ(records_on(tarnwell::thread_list), 1);
}

INSTANTIATE_TEST_SUITE_P(
    FirstCalls, InitialThreadAdoption,
    ::testing::Values(first_call{"pthread_self", [] { (void)pthread_self(); }},
                      first_call{"pthread_equal", [] { (void)pthread_equal(nullptr, nullptr); }},
                      first_call{"threadstore", [] { (void)_threadstore(); }},
                      first_call{"pthread_init", [] { pthread_init(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- threads started through the C runtime ---------------------------------

class CrtThreadAdoption : public ::testing::TestWithParam<first_call> {};

TEST_P(CrtThreadAdoption, FirstSelfAdoptsWithDefaultsAndZeroFields) {
  thread_record* record = nullptr;
  bool adopted_by_preamble = true;
  bool was_head = false;
  std::uint32_t own_tid = 0;
  std::uint32_t* own_word = nullptr;
  void (*const call)() = GetParam().call;
  crt_thread thread([&] {
    own_tid = *crt::threadid();
    own_word = crt::thread_word();
    // The preamble alone adopts thread 1 only.
    (void)pthread_equal(nullptr, nullptr);
    adopted_by_preamble = tarnwell::current_record() != nullptr;
    call();
    record = tarnwell::current_record();
    was_head = tarnwell::thread_list.load() == record;
  });
  ASSERT_TRUE(thread.join());

  EXPECT_FALSE(adopted_by_preamble);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(was_head);
  EXPECT_EQ(tarnwell::initial_thread, nullptr) << "no call was made on thread 1";
  EXPECT_EQ(record->tid, own_tid);
  EXPECT_NE(record->tid, 1u);
  EXPECT_EQ(record->crt_thread_word, own_word);
  EXPECT_EQ(record->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_STREQ(record->state_file, "uthread_self");

  const thread_attributes& attr = record->attr;
  const thread_attributes& defaults = tarnwell::default_thread_attr;
  EXPECT_EQ(attr.sched_policy, defaults.sched_policy);
  EXPECT_EQ(attr.priority, defaults.priority);
  EXPECT_EQ(attr.create_suspended, defaults.create_suspended);
  EXPECT_EQ(attr.flags, defaults.flags);
  EXPECT_EQ(attr.exit_hook_arg, defaults.exit_hook_arg);
  EXPECT_EQ(attr.exit_hook, defaults.exit_hook);
  EXPECT_EQ(attr.stack_addr, defaults.stack_addr);
  EXPECT_EQ(attr.stack_size, defaults.stack_size);

  // Everything adoption does not set is zero, as in a record made at start.
  EXPECT_EQ(record->alarm_next, nullptr);
  EXPECT_EQ(record->start_routine, nullptr);
  EXPECT_EQ(record->start_arg, nullptr);
  EXPECT_EQ(record->wait_object.load(), 0u);
  EXPECT_EQ(record->wait_line, 0);
  EXPECT_EQ(record->wait_file, nullptr);
  EXPECT_EQ(record->exit_value, nullptr);
  EXPECT_EQ(record->specific_values, nullptr);
  EXPECT_EQ(record->specific_count, 0);
  EXPECT_EQ(record->signal_state.blocked.load(), 0u);
  EXPECT_EQ(record->signal_state.pending.load(), 0u);
  EXPECT_EQ(record->delivery_pending.load(), 0);
  EXPECT_EQ(record->must_complete_nesting.load(), 0);
  EXPECT_EQ(record->alarm_time, 0);
  EXPECT_EQ(record->cleanup_stack, nullptr);
  EXPECT_EQ(record->dlerror_text[0], '\0');
  EXPECT_EQ(record->user_slot, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    FirstCalls, CrtThreadAdoption,
    ::testing::Values(first_call{"pthread_self", [] { (void)pthread_self(); }},
                      first_call{"threadstore", [] { (void)_threadstore(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- priority from the OS/2 priority word ----------------------------------

struct priority_case {
  const char* name;
  os2::ULONG priority_class;
  os2::ULONG level;
  int expected;
};

class AdoptedPriority : public ::testing::TestWithParam<priority_case> {};

os2::ULONG priority_word_of_caller() {
  os2::thread_info_block* block = nullptr;
  if (os2::DosGetInfoBlocks(&block, nullptr) != os2::NO_ERROR || block == nullptr) return ~0u;
  return block->system->priority;
}

TEST_P(AdoptedPriority, IsClassMinusOneTimes32PlusLevelCappedAt126) {
  const priority_case& c = GetParam();
  os2::ULONG word = 0;
  int priority = -1;
  crt_thread thread([&] {
    os2::DosSetPriority(os2::PRTYS_THREAD, c.priority_class, 0, 0);
    const os2::ULONG level_now = priority_word_of_caller() & 0x1F;
    os2::DosSetPriority(os2::PRTYS_THREAD, os2::PRTYC_NOCHANGE,
                        static_cast<os2::LONG>(c.level) - static_cast<os2::LONG>(level_now), 0);
    word = priority_word_of_caller();
    priority = pthread_self()->priority.load();
  });
  ASSERT_TRUE(thread.join());
  ASSERT_EQ(word, (c.priority_class << 8) | c.level) << "the platform did not take the priority";
  EXPECT_EQ(priority, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Os2Priorities, AdoptedPriority,
    ::testing::Values(priority_case{"idle_0", os2::PRTYC_IDLETIME, 0, 0},
                      priority_case{"regular_0", os2::PRTYC_REGULAR, 0, 32},
                      priority_case{"regular_31", os2::PRTYC_REGULAR, 31, 63},
                      priority_case{"time_critical_31", os2::PRTYC_TIMECRITICAL, 31, 95},
                      priority_case{"fixed_high_0", os2::PRTYC_FOREGROUNDSERVER, 0, 96},
                      priority_case{"fixed_high_30", os2::PRTYC_FOREGROUNDSERVER, 30, 126},
                      priority_case{"fixed_high_31", os2::PRTYC_FOREGROUNDSERVER, 31, 126}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pthread_equal, _threadstore -------------------------------------------

TEST(PthreadEqual, ComparesAddressesOnlyIncludingEndedThreads) {
  pthread_t me = pthread_self();
  pthread_t other = nullptr;
  crt_thread thread([&] { other = pthread_self(); });
  ASSERT_TRUE(thread.join());
  ASSERT_NE(other, nullptr);

  EXPECT_EQ(pthread_equal(me, me), 1);
  EXPECT_EQ(pthread_equal(me, other), 0);
  EXPECT_EQ(pthread_equal(nullptr, nullptr), 1);
  EXPECT_EQ(pthread_equal(me, nullptr), 0);

  tarnwell::critical_section_enter();
  tarnwell::thread_list_move_to_dead(other);
  tarnwell::critical_section_leave();
  other->state.store(tarnwell::THREAD_DEAD);
  EXPECT_EQ(pthread_equal(other, other), 1);
  EXPECT_EQ(pthread_equal(me, other), 0);
}

TEST(Threadstore, OneSlotPerThreadNullUntilStored) {
  void** mine = _threadstore();
  EXPECT_EQ(*mine, nullptr);
  EXPECT_EQ(_threadstore(), mine);
  EXPECT_EQ(mine, &pthread_self()->user_slot);
  int marker = 0;
  *mine = &marker;

  void** theirs = nullptr;
  void* theirs_first = &marker;
  bool theirs_stable = false;
  crt_thread thread([&] {
    theirs = _threadstore();
    theirs_first = *theirs;
    theirs_stable = _threadstore() == theirs;
  });
  ASSERT_TRUE(thread.join());
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirs_first, nullptr);
  EXPECT_TRUE(theirs_stable);
  EXPECT_EQ(*mine, &marker) << "another thread's slot is not this one";
}

// --- the lists -------------------------------------------------------------

TEST(ThreadList, MoveToDeadTakesTheRecordOffTheLiveListOnce) {
  thread_record* me = pthread_self();
  thread_record* first = nullptr;
  thread_record* second = nullptr;
  crt_thread one([&] { first = pthread_self(); });
  ASSERT_TRUE(one.join());
  crt_thread two([&] { second = pthread_self(); });
  ASSERT_TRUE(two.join());
  ASSERT_EQ(records_on(tarnwell::thread_list), 3);

  // The one in the middle of the list: second, first, me.
  tarnwell::critical_section_enter();
  tarnwell::thread_list_move_to_dead(first);
  tarnwell::critical_section_leave();
  EXPECT_EQ(tarnwell::find_live_thread(first), nullptr);
  EXPECT_EQ(tarnwell::find_dead_thread(first), first);
  EXPECT_EQ(tarnwell::find_live_thread(second), second);
  EXPECT_EQ(tarnwell::find_live_thread(me), me);
  EXPECT_EQ(records_on(tarnwell::thread_list), 2);

  // Moving it again must not link the dead list into a cycle.
  tarnwell::critical_section_enter();
  tarnwell::thread_list_move_to_dead(first);
  tarnwell::thread_list_move_to_dead(second);
  tarnwell::critical_section_leave();
  EXPECT_EQ(records_on(tarnwell::dead_thread_list), 2);
  EXPECT_EQ(tarnwell::dead_thread_list.load(), second);
  EXPECT_EQ(tarnwell::thread_list.load(), me);
  EXPECT_EQ(tarnwell::find_live_thread(nullptr), nullptr);
  EXPECT_EQ(tarnwell::find_dead_thread(me), nullptr);
}

// --- guards and state bookkeeping ------------------------------------------

TEST(Guards, NestingFollowsEveryEnterAndLeave) {
  thread_record* me = pthread_self();
  tarnwell::must_complete_enter();
  tarnwell::must_complete_enter();
  tarnwell::must_complete_enter();
  EXPECT_EQ(me->must_complete_nesting.load(), 3);
  EXPECT_EQ(me->must_complete_count, 3u) << "the OS/2 count word is the record's";
  tarnwell::critical_section_enter();
  EXPECT_EQ(me->must_complete_nesting.load(), 4);
  tarnwell::critical_section_leave();
  tarnwell::must_complete_leave();
  EXPECT_EQ(me->must_complete_nesting.load(), 2);
  tarnwell::must_complete_leave();
  tarnwell::must_complete_leave();
  EXPECT_EQ(me->must_complete_nesting.load(), 0);
  EXPECT_EQ(me->must_complete_count, 0u);
}

TEST(SetThreadState, RecordsModuleAndLineAndReturnsForOrdinaryStates) {
  thread_record* me = pthread_self();
  tarnwell::set_thread_state(tarnwell::THREAD_JOIN_WAIT, tarnwell::MODULE_JOIN, 77);
  EXPECT_EQ(me->state.load(), tarnwell::THREAD_JOIN_WAIT);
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
  ASSERT_TRUE(wait_until([&] {
    thread_record* seen = record.load();
    return seen != nullptr && seen->state.load() == tarnwell::THREAD_SUSPENDED;
  }));
  EXPECT_STREQ(record.load()->state_file, "uthread_suspend");
  EXPECT_EQ(record.load()->state_line, 5);
  // A resume that comes before the suspension has taken hold is refused;
  // repeat it until the thread is past.
  EXPECT_TRUE(wait_until([&] {
    os2::DosResumeThread(record.load()->tid);
    return past.load();
  }));
  ASSERT_TRUE(thread.join());
}

// --- a record that cannot be made ------------------------------------------

TEST(Adoption, RecordThatCannotBeAllocatedStopsWithTheFatalReport) {
  const auto outcome = test_support::run_in_child([] {
    platform::faults::fail_next(platform::faults::fault::allocation, 1);
    (void)pthread_self();
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.standard_error,
            "Fatal error 'Cannot allocate thread record' at line ? in file uthread_self "
            "(errno = ?)\n");
}

}  // namespace
