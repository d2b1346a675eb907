// Thread creation: attributes, the handshake and its failures, the priority
// rule, created-suspended threads, and calls made on a new thread the moment
// pthread_create has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include <unistd.h>

#include <tarnwell.h>

#include <platform/faults.h>

#include "child_capture.h"
#include "core/thread_record.h"
#include "eventually.h"

namespace {

using test_support::eventually;

void* echo(void* argument) { return argument; }

// Stays alive, outside every library call, until the test lets it go.
void* hold_until_released(void* argument) {
  auto* release = static_cast<std::atomic<bool>*>(argument);
  while (!release->load()) std::this_thread::yield();
  return nullptr;
}

std::atomic<int> runs{0};
void* count_run(void*) {
  runs.fetch_add(1);
  return nullptr;
}

// Reports what the thread itself sees of its record while it runs.
struct seen_from_inside {
  int priority = -1;
  thread_attributes attr{};
};
void* look_at_self(void* argument) {
  auto* seen = static_cast<seen_from_inside*>(argument);
  seen->priority = pthread_getprio(pthread_self());
  seen->attr = pthread_self()->attr;
  return nullptr;
}

class Create : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pthread_attr_init(&attr_), 0);
    runs.store(0);
  }
  void TearDown() override {
    pthread_attr_destroy(&attr_);
    platform::faults::reset();
  }
  pthread_attr_t attr_ = nullptr;
};

// The three ways of asking for the defaults give the same thread.
TEST_F(Create, DefaultAttributeFormsGiveJoinableThreadWithStartResultAsExitValue) {
  pthread_attr_t null_handle = nullptr;
  const pthread_attr_t* forms[] = {nullptr, &null_handle, &attr_};
  int marker = 0;
  for (const pthread_attr_t* form : forms) {
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, form, echo, &marker), 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->attr.stack_size, 0x10000u);
    EXPECT_EQ(thread->attr.flags, 0u);
    EXPECT_EQ(thread->attr.create_suspended, 0u);
    EXPECT_EQ(thread->start_routine, &echo);
    void* value = nullptr;
    ASSERT_EQ(pthread_join(thread, &value), 0);
    EXPECT_EQ(value, &marker);
  }
}

TEST_F(Create, AttributesAreCopiedAtCreation) {
  ASSERT_EQ(pthread_attr_setstacksize(&attr_, 0x20000), 0);
  ASSERT_EQ(pthread_attr_setprio(&attr_, 77), 0);
  seen_from_inside seen;
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, &attr_, look_at_self, &seen), 0);
  // Later changes to the object do not reach the thread.
  ASSERT_EQ(pthread_attr_setprio(&attr_, 5), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(seen.attr.stack_size, 0x20000u);
  EXPECT_EQ(seen.attr.priority, 77);
}

TEST_F(Create, NullStartRoutineIsRefusedAndStartsNothing) {
  pthread_t t = reinterpret_cast<pthread_t>(0x10);
  errno = 0;
  EXPECT_EQ(pthread_create(&t, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(pthread_create(nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(Create, NullThreadArgumentStartsTheThreadAndReturnsAtOnce) {
  EXPECT_EQ(pthread_create(nullptr, nullptr, count_run, nullptr), 0);
  EXPECT_TRUE(eventually([] { return runs.load() == 1; }));
}

// Without inheritance the new thread takes the priority attribute of its
// creator's attributes (64 for the adopted thread 1), not the one it was
// created with; that one becomes the priority of its own children.
TEST_F(Create, WithoutInheritanceThreadTakesItsCreatorsAttributePriority) {
  ASSERT_EQ(pthread_setprio(pthread_self(), 40), 0);
  ASSERT_EQ(pthread_attr_setprio(&attr_, 10), 0);
  seen_from_inside child;
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, &attr_, look_at_self, &child), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(child.priority, 64);
  EXPECT_EQ(child.attr.priority, 10);

  static seen_from_inside grandchild;
  pthread_t middle = nullptr;
  ASSERT_EQ(pthread_create(
                &middle, &attr_,
                [](void*) -> void* {
                  pthread_t inner = nullptr;
                  if (pthread_create(&inner, nullptr, look_at_self, &grandchild) != 0)
                    return nullptr;
                  pthread_join(inner, nullptr);
                  return nullptr;
                },
                nullptr),
            0);
  ASSERT_EQ(pthread_join(middle, nullptr), 0);
  EXPECT_EQ(grandchild.priority, 10);
}

TEST_F(Create, WithInheritanceThreadTakesItsCreatorsPriorityAndPolicy) {
  ASSERT_EQ(pthread_setprio(pthread_self(), 40), 0);
  pthread_self()->attr.sched_policy = 3;
  attr_->flags |= ATTR_INHERIT_PRIORITY;
  ASSERT_EQ(pthread_attr_setprio(&attr_, 10), 0);
  seen_from_inside seen;
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, &attr_, look_at_self, &seen), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(seen.priority, 40);
  EXPECT_EQ(seen.attr.priority, 40);
  EXPECT_EQ(seen.attr.sched_policy, 3);
}

TEST_F(Create, SuspendedThreadRunsOnlyAfterResume) {
  ASSERT_EQ(pthread_attr_setcreatesuspend_np(&attr_), 0);
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, &attr_, count_run, nullptr), 0);
  EXPECT_EQ(thread->state.load(), tarnwell::THREAD_SUSPENDED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.load(), 0);
  ASSERT_EQ(pthread_resume_np(thread), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(runs.load(), 1);
}

// Only the exact value 1 asks for a suspended start.
TEST_F(Create, OtherCreateSuspendedValuesStartTheThreadNormally) {
  attr_->create_suspended = 2;
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, &attr_, count_run, nullptr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(runs.load(), 1);
}

// The calls that callers make the moment pthread_create returns must find
// the thread, with its priority and state in place; a resume of a thread
// created suspended must start it even before it has stopped itself.
TEST_F(Create, NewThreadIsFoundByImmediateCalls) {
  constexpr int ROUNDS = 200;
  for (int round = 0; round < ROUNDS; ++round) {
    std::atomic<bool> release{false};
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, nullptr, hold_until_released, &release), 0);
    EXPECT_EQ(pthread_getprio(thread), 64) << "round " << round;
    EXPECT_EQ(thread->state.load(), tarnwell::THREAD_RUNNING) << "round " << round;
    EXPECT_EQ(pthread_kill(thread, 0), 0) << "round " << round;
    release.store(true);
    ASSERT_EQ(pthread_join(thread, nullptr), 0) << "round " << round;
  }
  ASSERT_EQ(pthread_attr_setcreatesuspend_np(&attr_), 0);
  for (int round = 0; round < ROUNDS; ++round) {
    pthread_t thread = nullptr;
    ASSERT_EQ(pthread_create(&thread, &attr_, count_run, nullptr), 0);
    EXPECT_EQ(pthread_getprio(thread), 64) << "round " << round;
    ASSERT_EQ(pthread_resume_np(thread), 0) << "round " << round;
    ASSERT_EQ(pthread_join(thread, nullptr), 0) << "round " << round;
  }
  EXPECT_EQ(runs.load(), ROUNDS);
}

// The host's own fork leaves the child with the forking thread alone; a
// thread the parent still runs must not be waited for there.
TEST_F(Create, ChildOfTheHostsForkCreatesThreads) {
  std::atomic<bool> release{false};
  pthread_t running = nullptr;
  ASSERT_EQ(pthread_create(&running, nullptr, hold_until_released, &release), 0);
  const test_support::child_outcome outcome = test_support::run_in_child([] {
    for (int round = 0; round < 3; ++round) {
      pthread_t thread = nullptr;
      void* value = nullptr;
      if (pthread_create(&thread, nullptr, echo, &runs) != 0) _exit(1);
      if (pthread_join(thread, &value) != 0 || value != &runs) _exit(2);
    }
  });
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, test_support::BODY_RETURNED) << outcome.standard_error;
  release.store(true);
  ASSERT_EQ(pthread_join(running, nullptr), 0);
}

// Thread ids are never reused, so a process that makes threads for ever
// outgrows any table made once: creation goes on working past the table's
// size.
TEST_F(Create, ThreadsBeyondTheThreadTablesSizeAreCreatedAndJoined) {
  constexpr int BATCHES = 12;
  constexpr int BATCH = 100;  // 1,200 threads: past the first chunk of ids
  platform::faults::shrink_thread_table();
  for (int batch = 0; batch < BATCHES; ++batch) {
    pthread_t threads[BATCH];
    for (pthread_t& thread : threads) {
      ASSERT_EQ(pthread_create(&thread, nullptr, count_run, nullptr), 0) << "batch " << batch;
    }
    for (pthread_t thread : threads) ASSERT_EQ(pthread_join(thread, nullptr), 0);
  }
  EXPECT_EQ(runs.load(), BATCHES * BATCH);
}

struct creation_fault {
  platform::faults::fault kind;
  const char* name;
};

class CreateFailure : public Create, public ::testing::WithParamInterface<creation_fault> {};

// A thread that cannot be started shows up as a handshake that never comes
// (after the one-second wait); a handshake semaphore that cannot be made
// fails at once.  Either way the caller's pthread_t is cleared.
TEST_P(CreateFailure, AnswersMinusOneWithEnomemAndClearsThread) {
  pthread_t thread = pthread_self();
  platform::faults::fail_next(GetParam().kind, 1);
  errno = 0;
  EXPECT_EQ(pthread_create(&thread, nullptr, count_run, nullptr), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(runs.load(), 0);
  // The next creation works again.
  ASSERT_EQ(pthread_create(&thread, nullptr, count_run, nullptr), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(runs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CreateFailure,
    ::testing::Values(creation_fault{platform::faults::fault::thread_creation, "ThreadCreation"},
                      creation_fault{platform::faults::fault::event_semaphore_creation,
                                     "HandshakeSemaphore"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A thread's routine has the whole stack its attribute asked for: the
// library's and the host's own share of the thread's stack, and its fault
// stack, come on top.  A stack too small ends the process on the touch.
void* touch_the_asked_stack(void* size) {
  // What this frame and the calls below need beside the touched bytes.
  constexpr std::size_t OWN_FRAMES = 1024;
  const auto asked = reinterpret_cast<std::uintptr_t>(size);
  auto* area = static_cast<volatile char*>(__builtin_alloca(asked - OWN_FRAMES));
  for (std::uintptr_t at = 0; at < asked - OWN_FRAMES; at += 256) area[at] = 1;
  return size;
}

TEST(CreateStack, TheRoutineHasTheStackItsAttributeAskedFor) {
  for (std::uint32_t asked : {16u * 1024, 64u * 1024, 1024u * 1024}) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, asked), 0);
    pthread_t thread = nullptr;
    void* size = reinterpret_cast<void*>(static_cast<std::uintptr_t>(asked));
    ASSERT_EQ(pthread_create(&thread, &attr, touch_the_asked_stack, size), 0);
    void* got = nullptr;
    EXPECT_EQ(pthread_join(thread, &got), 0);
    EXPECT_EQ(got, size) << asked;
    pthread_attr_destroy(&attr);
  }
}

}  // namespace
