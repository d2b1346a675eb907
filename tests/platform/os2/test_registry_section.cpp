// The registry section: one holder at a time, the other threads run on,
// and neither a suspension nor a kill nor a fork catches the holder inside.
#include "platform_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <platform/inspect.h>
#include <platform/registry_section.h>

using namespace os2;
using platform_test::eventually;
using platform_test::start;

namespace {

// A thread that enters the section, stays until told to go, and leaves.
// It waits by spinning: a thread waiting in a platform call counts as
// stopped, which is why holders of the section never wait inside it.
struct holder {
  std::atomic<bool> inside{false};
  std::atomic<bool> go{false};
  std::atomic<bool> left{false};
  TID tid = 0;

  holder() {
    tid = start(
        [](void* argument) {
          auto* self = static_cast<holder*>(argument);
          platform::enter_registry_section();
          self->inside = true;
          while (!self->go.load()) std::this_thread::yield();
          self->left = true;
          platform::leave_registry_section();
        },
        this);
  }
  ~holder() {
    go = true;
    while (DosResumeThread(tid) == NO_ERROR) {
    }
    platform_test::ended_in_time(tid);
  }
};

// A thread that enters the section, notes it, and leaves at once.
struct entering_thread {
  std::atomic<bool> entered{false};
  TID tid = start(
      [](void* argument) {
        platform::enter_registry_section();
        static_cast<entering_thread*>(argument)->entered = true;
        platform::leave_registry_section();
      },
      this);
};

// Enters and leaves the section on a thread of its own, so that a section
// left held fails the test instead of hanging it.
// A thread still waiting when the test gives up may enter later, so its
// flag is then left to it.
bool another_thread_can_enter() {
  auto* other = new entering_thread;
  const bool done = eventually([&] { return other->entered.load(); });
  if (done) {
    platform_test::ended_in_time(other->tid);
    delete other;
  }
  return done;
}

TEST(RegistrySection, ExcludesOtherHoldersOnlyWhileHeld) {
  platform_test::counter bystander_work;
  const TID bystander = start(platform_test::counter::run, &bystander_work);
  {
    holder first;
    ASSERT_TRUE(eventually([&] { return first.inside.load(); }));
    EXPECT_TRUE(bystander_work.advancing()) << "the section stopped a thread that never asked";

    auto* second = new entering_thread;  // left to the thread if it never enters
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second->entered.load());
    first.go = true;
    const bool entered = eventually([&] { return second->entered.load(); });
    EXPECT_TRUE(entered);
    if (entered) {
      EXPECT_TRUE(platform_test::ended_in_time(second->tid));
      delete second;
    }
  }
  bystander_work.stop = true;
  EXPECT_TRUE(platform_test::ended_in_time(bystander));
}

TEST(RegistrySection, SuspensionOfTheHolderTakesHoldOnlyOnceItHasLeft) {
  holder first;
  ASSERT_TRUE(eventually([&] { return first.inside.load(); }));
  static std::atomic<bool> suspended;
  static std::atomic<bool> left_before_suspended;
  suspended = false;
  left_before_suspended = false;
  static holder* target;
  target = &first;
  const TID suspender = start([](void*) {
    DosSuspendThread(target->tid);
    left_before_suspended = target->left.load();
    suspended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(suspended.load()) << "the holder was stopped inside the section";
  first.go = true;
  ASSERT_TRUE(eventually([] { return suspended.load(); }));
  EXPECT_TRUE(left_before_suspended.load());
  EXPECT_TRUE(platform::inspect::thread_stopped(first.tid));
  EXPECT_TRUE(another_thread_can_enter()) << "the section stayed held by a suspended thread";
  EXPECT_TRUE(platform_test::ended_in_time(suspender));
}

TEST(RegistrySection, KillOfTheHolderTakesEffectOnceItHasLeft) {
  holder first;
  ASSERT_TRUE(eventually([&] { return first.inside.load(); }));
  static std::atomic<TID> target;
  static std::atomic<bool> kill_answered;
  target = first.tid;
  kill_answered = false;
  // The kill call returns once the target has answered, so it is made on a
  // thread of its own.
  const TID killer = start([](void*) {
    DosKillThread(target.load());
    kill_answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TID id = first.tid;
  EXPECT_EQ(DosWaitThread(&id, DCWW_NOWAIT), ERROR_THREAD_NOT_TERMINATED);
  EXPECT_FALSE(kill_answered.load()) << "the holder answered a kill inside the section";
  first.go = true;
  EXPECT_TRUE(platform_test::ended_in_time(first.tid));
  EXPECT_TRUE(first.left.load());
  EXPECT_TRUE(platform_test::ended_in_time(killer));
  EXPECT_TRUE(another_thread_can_enter()) << "the section stayed held by a killed thread";
}

// The fork waits for the holder to leave: the child, which has only the
// forking thread, must find the section free.
TEST(RegistrySection, ChildForkedWhileAnotherThreadHoldsItCanEnter) {
  holder first;
  ASSERT_TRUE(eventually([&] { return first.inside.load(); }));
  static std::atomic<pid_t> child;
  child = -1;
  std::thread forker([] {
    const pid_t pid = fork();
    if (pid == 0) {
      platform::enter_registry_section();
      platform::leave_registry_section();
      _exit(0);
    }
    child = pid;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first.go = true;
  forker.join();
  ASSERT_GT(child.load(), 0);
  int status = -1;
  const bool ended = eventually([&] { return waitpid(child.load(), &status, WNOHANG) != 0; });
  if (!ended) {
    kill(child.load(), SIGKILL);
    waitpid(child.load(), &status, 0);
  }
  EXPECT_TRUE(ended) << "the child found the section held";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
