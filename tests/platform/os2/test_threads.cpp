// Contracts of the C runtime's thread calls and of the thread queries.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include <platform/faults.h>

using namespace os2;
using platform_test::eventually;
using platform_test::start;

namespace {

// Each test runs in a process of its own, so the ids here are the process's
// first ones.
TEST(ThreadIds, InitialThreadIsOneAndOthersCountUpNeverReused) {
  EXPECT_EQ(crt::gettid(), 1);
  EXPECT_EQ(*crt::threadid(), 1u);
  static std::atomic<int> seen_inside;
  // Has no captures, so that it can serve as a plain thread routine, and answers through the
  // static instead.
  const auto report = [](void*) { seen_inside = crt::gettid(); };
  for (int expected = 2; expected <= 4; ++expected) {
    seen_inside = 0;
    const int tid = crt::begin_thread(report, nullptr, 65536, nullptr);
    ASSERT_EQ(tid, expected);
    // Each thread has ended before the next one starts, so an id given out again would show up as
    // a repeated 2.
    ASSERT_TRUE(platform_test::ended_in_time(static_cast<TID>(tid)));
    EXPECT_EQ(seen_inside.load(), tid);
  }
  // A host thread that was never started through the platform gets the next
  // id on its first call; ended threads' ids are not given out again.
  int foreign = 0;
  // The three threads above took 2, 3 and 4, which leaves 5 for this one.
  std::thread([&] { foreign = crt::gettid(); }).join();
  EXPECT_EQ(foreign, 5);
  EXPECT_EQ(crt::begin_thread(report, nullptr, 65536, nullptr), 6);
}

std::string host_name_of_caller() {
  // The host limits a thread name to 16 bytes with its terminator. The zero fill makes the result
  // an empty string if the query fails.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Debuggers, top -H and /proc show the host name: tw-<id> tells the threads
// apart by their TARNWELL ids.  Thread 1 keeps the program's name, and so
// does an adopted thread that the application had named.
TEST(ThreadNames, HostNamesShowTheIdExceptForThreadOneAndNamedThreads) {
  // Taken before the first platform call, to show that the call does not rename the initial
  // thread.
  const std::string program = host_name_of_caller();
  ASSERT_EQ(crt::gettid(), 1);
  EXPECT_EQ(host_name_of_caller(), program);

  static std::string started_name;
  const TID started = start([](void*) { started_name = host_name_of_caller(); }, nullptr);
  // Also makes the string readable here: it is not atomic, and the thread writes it before it
  // ends.
  ASSERT_TRUE(platform_test::ended_in_time(started));
  EXPECT_EQ(started_name, "tw-" + std::to_string(started));

  std::string adopted_name, named_name;
  int adopted = 0;
  std::thread([&] {
    // This first call is what adopts the thread, so the name is read only afterwards.
    adopted = crt::gettid();
    adopted_name = host_name_of_caller();
  }).join();
  EXPECT_EQ(adopted_name, "tw-" + std::to_string(adopted));
  std::thread([&] {
    // Set before the first platform call, so that the adoption meets a thread that already has a
    // name of its own.
    pthread_setname_np(pthread_self(), "worker");
    crt::gettid();
    named_name = host_name_of_caller();
  }).join();
  EXPECT_EQ(named_name, "worker");
}

// A helper serves its creator's call: it bears the creator's name, which
// its start leaves as the host gave it.
TEST(ThreadNames, AHelperThreadBearsItsCreatorsName) {
  static std::string helper_name;
  static std::atomic<int> helper_tid{0};
  std::string creator_name;
  // The creator is a thread of its own, so that the main thread keeps its name.
  std::thread([&] {
    pthread_setname_np(pthread_self(), "creator");
    const int tid = crt::begin_helper_thread(
        [](void*) {
          helper_name = host_name_of_caller();
          helper_tid = crt::gettid();
        },
        65536, nullptr);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(platform_test::ended_in_time(static_cast<TID>(tid)));
    EXPECT_EQ(helper_tid.load(), tid);
    // Read after the helper has come and gone, to show that starting it left the creator's own
    // name alone.
    creator_name = host_name_of_caller();
  }).join();
  EXPECT_EQ(creator_name, "creator");
  EXPECT_EQ(helper_name, "creator");
}

TEST(BeginThread, PassesTheArgumentAndRunsOnAThreadOfItsOwn) {
  struct probe {
    std::atomic<int> tid{0};
    void* argument = nullptr;
  } seen;
  const TID tid = start(
      [](void* argument) {
        auto* me = static_cast<probe*>(argument);
        me->argument = argument;
        me->tid = crt::gettid();
      },
      &seen);
  // The argument field is not atomic and the probe lives in this frame, so the thread must be gone
  // before either is touched.
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_EQ(seen.tid.load(), static_cast<int>(tid));
  EXPECT_EQ(seen.argument, &seen);
}

TEST(BeginThread, RefusesWhatItCannotStart) {
  *crt::errno_location() = 0;
  // A missing routine is reported through -1 and errno, not by a thread that fails later.
  EXPECT_EQ(crt::begin_thread(nullptr, nullptr, 65536, nullptr), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::inval);
  // A stack supplied by the caller is refused, even with a good routine.
  char stack[64];
  EXPECT_EQ(crt::begin_thread([](void*) {}, stack, 65536, nullptr), -1);

  platform::faults::fail_next(platform::faults::fault::thread_creation, 1);
  *crt::errno_location() = 0;
  EXPECT_EQ(crt::begin_thread([](void*) {}, nullptr, 65536, nullptr), -1);
  // The ordered failure gives a different error from the bad argument above, so a caller can tell
  // a creation worth retrying from one that is not.
  EXPECT_EQ(*crt::errno_location(), crt::err::again);
  // The fault was used up.
  const TID tid = start([](void*) {});
  EXPECT_NE(tid, static_cast<TID>(-1));
  EXPECT_TRUE(platform_test::ended_in_time(tid));
}

TEST(EndThread, EndsOnlyTheCaller) {
  static std::atomic<bool> after_end;
  after_end = false;
  const TID tid = start([](void*) {
    // Does not return, so the store after it must never happen.
    crt::end_thread();
    after_end = true;
  });
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_FALSE(after_end.load());
  TID id = tid;
  // The id of an ended thread can still be waited for.
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
}

TEST(PerThreadStorage, SlotAndWordBelongToEachThread) {
  void** main_slot = crt::thread_pointer_slot();
  std::uint32_t* main_word = crt::thread_word();
  EXPECT_EQ(*main_slot, nullptr);
  // Repeated calls on one thread give the same address, so a caller may keep the pointer while the
  // thread lives.
  EXPECT_EQ(main_slot, crt::thread_pointer_slot());
  int marker = 0;
  *main_slot = &marker;

  struct seen_by_other {
    void** slot;
    void* slot_value;
    std::uint32_t* word;
  } other{};
  const TID tid = start(
      [](void* argument) {
        auto* me = static_cast<seen_by_other*>(argument);
        me->slot = crt::thread_pointer_slot();
        // Read on the thread itself, while its slot surely exists. The main thread has stored its
        // marker by then, so a shared slot would not be null.
        me->slot_value = *me->slot;
        me->word = crt::thread_word();
      },
      &other);
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  // Only the addresses are compared here; the slot of an ended thread is not read through.
  EXPECT_NE(other.slot, main_slot);
  EXPECT_EQ(other.slot_value, nullptr);
  EXPECT_NE(other.word, main_word);
  EXPECT_EQ(*crt::thread_pointer_slot(), &marker);
}

TEST(WaitThread, ReturnsWhenTheThreadHasEnded) {
  static std::atomic<bool> release;
  release = false;
  const TID tid = start([](void*) {
    while (!release.load()) DosSleep(1);
  });
  TID id = tid;
  // The thread cannot have ended yet, because release is still false.
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  // Starts as a value other than NO_ERROR, so that the answer must come from the wait.
  std::atomic<APIRET> waited{~0u};
  std::thread waiter([&] {
    TID target = tid;
    waited = DosWaitThread(&target, DCWW_WAIT);
  });
  // May come before or after the waiter has blocked; the answer has to be NO_ERROR in both orders.
  release = true;
  waiter.join();
  EXPECT_EQ(waited.load(), NO_ERROR);
  // An ended thread answers at once, every time.
  EXPECT_EQ(DosWaitThread(&id, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), NO_ERROR);
}

TEST(WaitThread, RefusesIdsItCannotWaitFor) {
  // The last row passes the caller's own id, which alone would give ERROR_INVALID_THREADID.
  // Expecting ERROR_INVALID_PARAMETER therefore fixes that the option is judged before the id.
  struct {
    const char* what;
    TID tid;
    ULONG option;
    APIRET expected;
  } const cases[] = {
      {"never handed out", 1000000, DCWW_WAIT, ERROR_INVALID_THREADID},
      {"zero", 0, DCWW_WAIT, ERROR_INVALID_THREADID},
      {"the caller", 1, DCWW_WAIT, ERROR_INVALID_THREADID},
      {"unknown option", 1, 7, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TID id = c.tid;
    EXPECT_EQ(DosWaitThread(&id, c.option), c.expected);
  }
  EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), ERROR_INVALID_PARAMETER);
}

TEST(Sleep, ReturnsAfterTheTimeAndZeroOnlyYields) {
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(DosSleep(1), NO_ERROR);
  // Only the lower bound is checked, since the scheduler may let a sleep run longer. The steady
  // clock keeps changes of the system time out of it.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
  EXPECT_EQ(DosSleep(0), NO_ERROR);
}

TEST(InfoBlocks, NewThreadIsRegularClassLevelZero) {
  thread_info_block* tib = nullptr;
  process_info_block* pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
  ASSERT_NE(tib, nullptr);
  ASSERT_NE(pib, nullptr);
  EXPECT_EQ(tib->system->thread_id, 1u);
  // The class stands in the high byte and the level in the low one: 0x0200 is class 2, level 0.
  EXPECT_EQ(tib->system->priority, 0x0200u);
  EXPECT_EQ(pib->process_id, static_cast<ULONG>(crt::getpid()));
  // The blocks the caller asks for only.
  EXPECT_EQ(DosGetInfoBlocks(nullptr, nullptr), NO_ERROR);
  // The stack block lies around the caller's own frame.
  const char here = 0;
  // stack_limit is the low end and stack_base the high one, so a local of this frame has to lie
  // between them.
  EXPECT_LT(tib->stack_limit, static_cast<const void*>(&here));
  EXPECT_GT(tib->stack_base, static_cast<const void*>(&here));

  static std::atomic<ULONG> other_word;
  const TID tid = start([](void*) {
    thread_info_block* own = nullptr;
    DosGetInfoBlocks(&own, nullptr);
    other_word = own->system->priority;
  });
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_EQ(other_word.load(), 0x0200u);
}

TEST(SetPriority, ChangesThePriorityWordThatInfoBlocksShow) {
  // Fetched once and read again after each change, so the block must show the current word and not
  // a copy from the time of the call.
  thread_info_block* tib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&tib, nullptr), NO_ERROR);
  // The steps build on each other. From 0x0200, 5 gives 0x0205 and 3 more gives 0x0208, as naming
  // the current class keeps the level. Then 8 - 40 = -32 becomes 0, and class 4 with level 31
  // (0x1F) gives 0x041F. Adding 10 makes 41, which is cut back to 31, and the last step gives
  // 0x0100 because a new class drops the old level.
  struct {
    const char* what;
    ULONG priority_class;
    LONG change;
    ULONG expected;
  } const steps[] = {
      {"level up within the class", PRTYC_NOCHANGE, 5, 0x0205},
      {"same class moves the level", PRTYC_REGULAR, 3, 0x0208},
      {"below 0 clamps", PRTYC_NOCHANGE, -40, 0x0200},
      {"fixed-high class, level 31", PRTYC_FOREGROUNDSERVER, 31, 0x041F},
      {"above 31 clamps", PRTYC_NOCHANGE, 10, 0x041F},
      {"new class starts at the change", PRTYC_IDLETIME, 0, 0x0100},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // A thread id of 0 means the caller, whose block is the one being read.
    ASSERT_EQ(DosSetPriority(PRTYS_THREAD, step.priority_class, step.change, 0), NO_ERROR);
    EXPECT_EQ(tib->system->priority, step.expected);
  }
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, 9, 0, 0), ERROR_INVALID_PCLASS);
  EXPECT_EQ(DosSetPriority(PRTYS_PROCESS, PRTYC_REGULAR, 0, 0), ERROR_INVALID_SCOPE);
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 1000000), ERROR_INVALID_THREADID);
  // The three refused calls left the result of the last step in place.
  EXPECT_EQ(tib->system->priority, 0x0100u);
}

TEST(SetPriority, ReachesAnotherThreadById) {
  static std::atomic<bool> release;
  static std::atomic<ULONG> seen;
  release = false;
  const TID tid = start([](void*) {
    while (!release.load()) DosSleep(1);
    thread_info_block* own = nullptr;
    DosGetInfoBlocks(&own, nullptr);
    seen = own->system->priority;
  });
  // Made while the thread is still held in its loop, so its own query after the release has to see
  // the change.
  EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 4, tid), NO_ERROR);
  release = true;
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  // Class 3 in the high byte, and level 0 + 4 in the low one.
  EXPECT_EQ(seen.load(), 0x0304u);
}

TEST(ExitProcess, EndsTheProcessWithTheCode) {
  // This style starts the test program afresh for the dying process instead of going on in a plain
  // fork, which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern matches only empty error output, so the process must end with the code and without
  // a message.
  EXPECT_EXIT(DosExit(EXIT_PROCESS, 7), testing::ExitedWithCode(7), "^$");
  EXPECT_EXIT(crt::exit_process(3), testing::ExitedWithCode(3), "^$");
}

TEST(ExitThread, EndsOnlyTheCallingThread) {
  static std::atomic<bool> after_exit;
  after_exit = false;
  const TID tid = start([](void*) {
    // Ends this thread alone: the main thread goes on to check the flag, which the line after this
    // must never set.
    DosExit(EXIT_THREAD, 0);
    after_exit = true;
  });
  ASSERT_TRUE(platform_test::ended_in_time(tid));
  EXPECT_FALSE(after_exit.load());
}

// A long-running server that starts a thread per connection goes on
// handing out ids: the table grows, and the ids met before the growth are
// still found.
TEST(ThreadTable, GrowsForThreadsBeyondItsSize) {
  constexpr int THREADS = 2500;  // more than two chunks of the shrunk table
  // Done before the first thread is started, so that the table is small when the ids begin to fill
  // it.
  platform::faults::shrink_thread_table();
  static std::atomic<int> ran;
  ran = 0;
  const auto count = [](void*) { ran.fetch_add(1); };
  TID first = 0;
  TID last = 0;
  for (int i = 0; i < THREADS; ++i) {
    const int tid = crt::begin_thread(count, nullptr, 65536, nullptr);
    ASSERT_GT(tid, 0) << "thread " << i;
    // Kept from before the table grew, to be looked up again at the end.
    if (first == 0) first = static_cast<TID>(tid);
    // Strictly rising ids also rule out one being given out twice.
    ASSERT_GT(static_cast<TID>(tid), last);
    last = static_cast<TID>(tid);
  }
  ASSERT_TRUE(platform_test::ended_in_time(last));
  // The end of the last thread says nothing about the others, which may finish in a different
  // order, so their count is polled as well.
  ASSERT_TRUE(eventually([] { return ran.load() == THREADS; }));
  EXPECT_TRUE(platform_test::ended_in_time(first));
  TID gone = first;
  EXPECT_EQ(DosWaitThread(&gone, DCWW_WAIT), NO_ERROR);
}

// Running out of memory for the table fails that one creation, clearly,
// and the process goes on.
TEST(ThreadTable, NoMemoryToGrowFailsOnlyThatCreation) {
  platform::faults::shrink_thread_table();
  // Hits the first growth of the table, not the first creation, so the loop below has to use up
  // ids until that growth is due.
  platform::faults::fail_next(platform::faults::fault::thread_table_growth, 1);
  const auto nothing = [](void*) {};
  int failures = 0;
  int tid = 0;
  // Bounded: one chunk of ids at most before the table has to grow.
  for (int i = 0; i < 1100 && failures == 0; ++i) {
    *crt::errno_location() = 0;
    tid = crt::begin_thread(nothing, nullptr, 65536, nullptr);
    if (tid == -1) {
      // Ends the loop, so the creation after it is the very next one after the failure.
      ++failures;
      EXPECT_EQ(*crt::errno_location(), crt::err::nomem);
    }
  }
  // It would be 0 if the table had not needed to grow within 1100 creations.
  EXPECT_EQ(failures, 1);
  // Needs the same growth again, and this time gets it, because the single ordered failure has
  // been used.
  tid = crt::begin_thread(nothing, nullptr, 65536, nullptr);
  ASSERT_GT(tid, 0);
  EXPECT_TRUE(platform_test::ended_in_time(static_cast<TID>(tid)));
  platform::faults::reset();
}

}  // namespace
