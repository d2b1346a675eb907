// Thread records: adoption of thread 1 and of threads started through the C
// runtime, priorities from the OS/2 priority word, pthread_equal,
// _threadstore, and a record that cannot be allocated.  Everything is seen
// from outside: through the exported calls, the C runtime's slot and the
// fields of the records they hand out.
// The platform first: the host headers that GoogleTest brings in define
// errno and signal macros under names that the C runtime header declares.
#include <platform/crt.h>
#include <platform/faults.h>
#include <platform/os2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "child_capture.h"
#include "crt_thread.h"

#include <tarnwell.h>

#include "core/thread_record.h"

namespace {

using test_support::crt_thread;

// What the C runtime's per-thread slot holds for the calling thread.
thread_record* record_in_slot() { return static_cast<thread_record*>(*crt::thread_pointer_slot()); }

// The library's defaults: joinable, priority 64, a 64 KiB stack.
void expect_default_attributes(const thread_attributes& attr) {
  EXPECT_EQ(attr.sched_policy, 0);
  EXPECT_EQ(attr.priority, 64);
  EXPECT_EQ(attr.create_suspended, 0u);
  EXPECT_EQ(attr.flags, 0u);
  EXPECT_EQ(attr.exit_hook_arg, nullptr);
  EXPECT_EQ(attr.exit_hook, nullptr);
  EXPECT_EQ(attr.stack_addr, nullptr);
  EXPECT_EQ(attr.stack_size, 65536u);
}

// Every field that adoption does not set is zero, as in a record made at
// thread start.
void expect_untouched_fields_zero(const thread_record& record) {
  EXPECT_EQ(record.alarm_next, nullptr);
  EXPECT_EQ(record.start_routine, nullptr);
  EXPECT_EQ(record.start_arg, nullptr);
  EXPECT_EQ(record.wait_object.load(), 0u);
  EXPECT_EQ(record.wait_line, 0);
  EXPECT_EQ(record.wait_file, nullptr);
  EXPECT_EQ(record.exit_value, nullptr);
  EXPECT_EQ(record.specific_values, nullptr);
  EXPECT_EQ(record.specific_count, 0);
  EXPECT_EQ(record.delivery_pending.load(), 0);
  EXPECT_EQ(record.must_complete_nesting.load(), 0);
  EXPECT_EQ(record.alarm_time, 0);
  EXPECT_EQ(record.cleanup_stack, nullptr);
  EXPECT_EQ(record.dlerror_text[0], '\0');
  EXPECT_EQ(record.user_slot, nullptr);
}

// None of these calls sets errno, so whatever the caller left there must
// still be there after its first call, which also sets the caller up.
constexpr int ERRNO_SENTINEL = 4711;

// Each way into the library that a first call may take.
struct first_call {
  // Ends up in the test's name through name_of, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  void (*call)();
};

// The order matters: CrtThreadAdoption picks entries 0, 2 and 3 by index, so a new entry belongs
// at the end.
const first_call every_first_call[] = {
    {"pthread_self", [] { (void)pthread_self(); }},
    {"pthread_equal", [] { (void)pthread_equal(nullptr, nullptr); }},
    {"threadstore", [] { (void)_threadstore(); }},
    {"pthread_init", [] { pthread_init(); }},
};

std::string name_of(const ::testing::TestParamInfo<first_call>& info) { return info.param.name; }
void PrintTo(const first_call& call, std::ostream* out) { *out << call.name; }

// --- thread 1 --------------------------------------------------------------

class InitialThreadAdoption : public ::testing::TestWithParam<first_call> {};

// Each case needs a process in which thread 1 has no record yet. Run after another case in the
// same process, it would stop at the slot check below.
TEST_P(InitialThreadAdoption, FirstCallAdoptsThreadOneAndOnlyOnce) {
  ASSERT_EQ(crt::gettid(), 1) << "the test must run on the process's first thread";
  ASSERT_EQ(record_in_slot(), nullptr);

  *crt::errno_location() = ERRNO_SENTINEL;
  GetParam().call();
  EXPECT_EQ(*crt::errno_location(), ERRNO_SENTINEL) << "setting the process up touched errno";

  // Read from the slot, not through pthread_self(), which would itself adopt the thread and hide a
  // call that had not.
  thread_record* record = record_in_slot();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->tid, 1u);
  EXPECT_EQ(record->next.load(), nullptr) << "the first record on thread_list";
  EXPECT_EQ(record->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_STREQ(record->state_file, "uthread_self");
  EXPECT_NE(record->state_line, 0);
  expect_default_attributes(record->attr);
  expect_untouched_fields_zero(*record);

  for (const first_call& again : every_first_call) again.call();
  EXPECT_EQ(pthread_self(), record);
  EXPECT_EQ(record_in_slot(), record);
}

INSTANTIATE_TEST_SUITE_P(FirstCalls, InitialThreadAdoption, ::testing::ValuesIn(every_first_call),
                         name_of);

// --- threads started through the C runtime ---------------------------------

class CrtThreadAdoption : public ::testing::TestWithParam<first_call> {};

TEST_P(CrtThreadAdoption, PreambleLeavesItAloneFirstSelfAdoptsIt) {
  // Thread 1 is adopted before the other thread starts, so its record is already on the list and
  // is what the new record's next must point to.
  thread_record* initial = pthread_self();
  void (*const call)() = GetParam().call;
  // Starts as true, so a body that never got this far cannot pass the check that the preamble
  // adopted nothing.
  bool adopted_by_preamble = true;
  int errno_after_call = 0;
  thread_record* record = nullptr;
  std::uint32_t own_tid = 0;
  std::uint32_t* own_word = nullptr;
  crt_thread thread([&] {
    own_tid = *crt::threadid();
    own_word = crt::thread_word();
    // The preamble alone adopts thread 1 only.
    (void)pthread_equal(nullptr, nullptr);
    adopted_by_preamble = record_in_slot() != nullptr;
    *crt::errno_location() = ERRNO_SENTINEL;
    call();
    errno_after_call = *crt::errno_location();
    record = record_in_slot();
  });
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(errno_after_call, ERRNO_SENTINEL) << "setting the thread up touched errno";

  EXPECT_FALSE(adopted_by_preamble);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record, initial);
  EXPECT_EQ(record->next.load(), initial) << "new records go in at the head";
  EXPECT_EQ(record->tid, own_tid);
  EXPECT_NE(record->tid, 1u);
  EXPECT_EQ(record->crt_thread_word, own_word);
  // Still running although the body has returned: it did not end through pthread_exit, so the
  // record keeps the state that adoption gave it.
  EXPECT_EQ(record->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_STREQ(record->state_file, "uthread_self");
  expect_default_attributes(record->attr);
  expect_untouched_fields_zero(*record);
}

// Entry 1, pthread_equal, is left out: on this kind of thread it makes no record, so the test
// would stop at the null check.
INSTANTIATE_TEST_SUITE_P(FirstCalls, CrtThreadAdoption,
                         ::testing::Values(every_first_call[0], every_first_call[2],
                                           every_first_call[3]),
                         name_of);

// --- priority from the OS/2 priority word ----------------------------------

struct priority_case {
  const char* name;
  // Goes into the second byte of the priority word, the level below into its low five bits.
  os2::ULONG priority_class;
  os2::ULONG level;
  int expected;
};

void PrintTo(const priority_case& c, std::ostream* out) { *out << c.name; }

// Works for the calling thread only. A failed query gives all ones, which no expected word equals,
// so the check on the word then stops the test.
os2::ULONG priority_word_of_caller() {
  os2::thread_info_block* block = nullptr;
  if (os2::DosGetInfoBlocks(&block, nullptr) != os2::NO_ERROR || block == nullptr) return ~0u;
  return block->system->priority;
}

class AdoptedPriority : public ::testing::TestWithParam<priority_case> {};

TEST_P(AdoptedPriority, IsClassMinusOneTimes32PlusLevelCappedAt126) {
  const priority_case& c = GetParam();
  os2::ULONG word = 0;
  int priority = -1;
  crt_thread thread([&] {
    // A change of 0 here settles the class first; the level that comes with it is read back, since
    // the next call takes a difference, not a level.
    os2::DosSetPriority(os2::PRTYS_THREAD, c.priority_class, 0, 0);
    const auto level_now = static_cast<os2::LONG>(priority_word_of_caller() & 0x1F);
    // For a wanted level of 31 and a present level of 0 the change is +31; with PRTYC_NOCHANGE the
    // class stays as it was set above.
    os2::DosSetPriority(os2::PRTYS_THREAD, os2::PRTYC_NOCHANGE,
                        static_cast<os2::LONG>(c.level) - level_now, 0);
    word = priority_word_of_caller();
    // The thread's first library call: adoption works the priority out from the word as it stands
    // now, so this must follow both changes.
    priority = pthread_self()->priority.load();
  });
  ASSERT_TRUE(thread.join());
  // For regular_31 this is (2 << 8) | 31 = 0x21F. A mismatch stops the test before the library's
  // sum is judged.
  ASSERT_EQ(word, (c.priority_class << 8) | c.level) << "the platform did not take the priority";
  EXPECT_EQ(priority, c.expected);
}

// With classes 1 to 4, regular_31 gives (2 - 1) * 32 + 31 = 63. The last two rows stand on either
// side of the cap: 96 + 30 = 126 fits exactly, 96 + 31 = 127 is cut to 126.
INSTANTIATE_TEST_SUITE_P(
    Os2Priorities, AdoptedPriority,
    ::testing::Values(priority_case{"idle_0", os2::PRTYC_IDLETIME, 0, 0},
                      priority_case{"regular_0", os2::PRTYC_REGULAR, 0, 32},
                      priority_case{"regular_31", os2::PRTYC_REGULAR, 31, 63},
                      priority_case{"time_critical_31", os2::PRTYC_TIMECRITICAL, 31, 95},
                      priority_case{"fixed_high_0", os2::PRTYC_FOREGROUNDSERVER, 0, 96},
                      priority_case{"fixed_high_30", os2::PRTYC_FOREGROUNDSERVER, 30, 126},
                      priority_case{"fixed_high_31", os2::PRTYC_FOREGROUNDSERVER, 31, 126}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// --- pthread_equal, _threadstore -------------------------------------------

void* return_at_once(void*) { return nullptr; }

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

  pthread_t ended = nullptr;
  ASSERT_EQ(pthread_create(&ended, nullptr, return_at_once, nullptr), 0);
  ASSERT_EQ(pthread_join(ended, nullptr), 0);
  // The record is read after the join, so it must outlive the thread; the check makes sure that
  // the handle compared below really belongs to an ended one.
  ASSERT_EQ(ended->state.load(), tarnwell::THREAD_DEAD);
  EXPECT_EQ(pthread_equal(ended, ended), 1);
  EXPECT_EQ(pthread_equal(me, ended), 0);
}

TEST(Threadstore, OneSlotPerThreadNullUntilStored) {
  void** mine = _threadstore();
  EXPECT_EQ(*mine, nullptr);
  EXPECT_EQ(_threadstore(), mine);
  EXPECT_EQ(mine, &pthread_self()->user_slot);
  int marker = 0;
  *mine = &marker;

  void** theirs = nullptr;
  // Starts as non-null, so the null expected later can only have come from the new thread's slot.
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

// --- a record that cannot be made ------------------------------------------

TEST(Adoption, RecordThatCannotBeAllocatedStopsWithTheFatalReport) {
  // The fatal report ends the process, so the call is made in a child and judged by its exit code
  // and standard error.
  const auto outcome = test_support::run_in_child([] {
    platform::faults::fail_next(platform::faults::fault::allocation, 1);
    (void)pthread_self();
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 1);
  // The question marks are literal text in the report; the whole output is compared, so an extra
  // line would fail the test.
  EXPECT_EQ(outcome.standard_error,
            "Fatal error 'Cannot allocate thread record' at line ? in file uthread_self "
            "(errno = ?)\n");
}

}  // namespace
