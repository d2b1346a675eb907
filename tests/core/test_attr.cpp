// Thread attribute objects: defaults, the table of refusals, and the two
// calls that answer -1 with errno instead of an error number.
#include <gtest/gtest.h>

#include <tarnwell.h>

#include <platform/faults.h>

#include "core/thread_record.h"

namespace {

int last_errno() { return errno; }

// Gives each test a freshly initialised object. The teardown skips a null handle, so a test may
// destroy the object itself without a second destroy following.
class Attr : public ::testing::Test {
 protected:
  pthread_attr_t attr = nullptr;
  void SetUp() override { ASSERT_EQ(0, pthread_attr_init(&attr)); }
  void TearDown() override {
    if (attr != nullptr) pthread_attr_destroy(&attr);
  }
};

TEST_F(Attr, FreshObjectHoldsTheLibraryDefaults) {
  // The three outputs start at values that differ from the expected defaults, so a getter that
  // answers 0 without writing anything fails the test.
  int detached = -1;
  void* stack = reinterpret_cast<void*>(1);
  uint32_t size = 0;
  EXPECT_EQ(0, pthread_attr_getdetachstate(&attr, &detached));
  EXPECT_EQ(0, detached);
  EXPECT_EQ(0, pthread_attr_getstackaddr(&attr, &stack));
  EXPECT_EQ(nullptr, stack);
  EXPECT_EQ(0, pthread_attr_getstacksize(&attr, &size));
  EXPECT_EQ(65536u, size);
  // The rest of the eight words, as no call shows them.
  EXPECT_EQ(0, attr->sched_policy);
  EXPECT_EQ(64, attr->priority);
  EXPECT_EQ(0u, attr->create_suspended);
  EXPECT_EQ(0u, attr->flags);
  EXPECT_EQ(nullptr, attr->exit_hook);
  EXPECT_EQ(nullptr, attr->exit_hook_arg);
}

TEST_F(Attr, DetachStateTakesOnlyZeroAndOneAndKeepsOtherFlags) {
  // A second bit in the same flags word shows that the setter changes ATTR_DETACHED alone: setting
  // 1 adds it beside this bit, and setting 0 leaves just this bit.
  attr->flags |= ATTR_INHERIT_PRIORITY;
  ASSERT_EQ(0, pthread_attr_setdetachstate(&attr, 1));
  EXPECT_EQ(ATTR_DETACHED | ATTR_INHERIT_PRIORITY, attr->flags);
  int detached = 0;
  EXPECT_EQ(0, pthread_attr_getdetachstate(&attr, &detached));
  EXPECT_EQ(1, detached);
  for (int bad : {2, -1}) {
    EXPECT_EQ(EINVAL, pthread_attr_setdetachstate(&attr, bad)) << bad;
    // A refused value must leave the word as the last accepted call made it, still detached.
    EXPECT_EQ(ATTR_DETACHED | ATTR_INHERIT_PRIORITY, attr->flags) << bad;
  }
  ASSERT_EQ(0, pthread_attr_setdetachstate(&attr, 0));
  EXPECT_EQ(ATTR_INHERIT_PRIORITY, attr->flags);
}

TEST_F(Attr, StackSizeHasAFloorAndStackAddressIsNeverSet) {
  EXPECT_EQ(0, pthread_attr_setstacksize(&attr, 1024));
  // 1024 is the smallest size accepted. The refused 1023 must not overwrite it, which is why the
  // getter below still expects 1024.
  EXPECT_EQ(EINVAL, pthread_attr_setstacksize(&attr, 1023));
  uint32_t size = 0;
  EXPECT_EQ(0, pthread_attr_getstacksize(&attr, &size));
  EXPECT_EQ(1024u, size);
  int probe = 0;
  EXPECT_EQ(EINVAL, pthread_attr_setstackaddr(&attr, &probe));
  // The stack address call refuses a null object and a valid one with the same EINVAL, and the
  // field stays null.
  EXPECT_EQ(EINVAL, pthread_attr_setstackaddr(nullptr, nullptr));
  EXPECT_EQ(nullptr, attr->stack_addr);
}

TEST_F(Attr, PriorityAndCreateSuspendedAreStoredWithoutRangeChecks) {
  // 500 lies far above 126, the highest priority that pthread_setprio is tested to accept on a
  // thread. The attribute setter keeps it unchanged.
  EXPECT_EQ(0, pthread_attr_setprio(&attr, 500));
  EXPECT_EQ(500, attr->priority);
  EXPECT_EQ(0, pthread_attr_setcreatesuspend_np(&attr));
  EXPECT_EQ(1u, attr->create_suspended);
  // The policy call reports success but stores nothing: after 99 the field still holds its default
  // 0.
  EXPECT_EQ(0, pthread_attr_setschedpolicy(&attr, 99));
  EXPECT_EQ(0, attr->sched_policy);
}

TEST_F(Attr, NullObjectsAreRefusedWithEinvalResult) {
  pthread_attr_t null_attr = nullptr;
  int state = 0;
  void* addr = nullptr;
  uint32_t size = 0;
  struct refusal {
    const char* call;
    int result;
  };
  // The calls run while this list is built, before the first pass of the loop, so each entry holds
  // a finished result and the name that identifies it on failure. Every other argument is valid,
  // leaving the null as the one reason to refuse.
  for (const refusal& r : {
           refusal{"init(NULL)", pthread_attr_init(nullptr)},
           refusal{"destroy(NULL)", pthread_attr_destroy(nullptr)},
           refusal{"destroy(&null)", pthread_attr_destroy(&null_attr)},
           refusal{"getdetachstate(&null)", pthread_attr_getdetachstate(&null_attr, &state)},
           refusal{"getdetachstate(state NULL)", pthread_attr_getdetachstate(&attr, nullptr)},
           refusal{"setdetachstate(&null)", pthread_attr_setdetachstate(&null_attr, 0)},
           refusal{"getstackaddr(&null)", pthread_attr_getstackaddr(&null_attr, &addr)},
           refusal{"getstackaddr(addr NULL)", pthread_attr_getstackaddr(&attr, nullptr)},
           refusal{"getstacksize(&null)", pthread_attr_getstacksize(&null_attr, &size)},
           refusal{"getstacksize(size NULL)", pthread_attr_getstacksize(&attr, nullptr)},
           refusal{"setstacksize(&null)", pthread_attr_setstacksize(&null_attr, 4096)},
       }) {
    EXPECT_EQ(EINVAL, r.result) << r.call;
  }
}

TEST_F(Attr, SetprioAndCreatesuspendRefuseWithMinusOneAndErrno) {
  pthread_attr_t null_attr = nullptr;
  // Covers both kinds of null: no pointer to a handle, and a pointer to a handle that is null.
  for (pthread_attr_t* a : {static_cast<pthread_attr_t*>(nullptr), &null_attr}) {
    errno = 0;
    EXPECT_EQ(-1, pthread_attr_setprio(a, 10));
    EXPECT_EQ(EINVAL, last_errno());
    // Cleared again because the EINVAL left by the previous call would otherwise satisfy the next
    // check.
    errno = 0;
    EXPECT_EQ(-1, pthread_attr_setcreatesuspend_np(a));
    EXPECT_EQ(EINVAL, last_errno());
  }
  // Unlike the two calls above, this one accepts even a null object.
  EXPECT_EQ(0, pthread_attr_setschedpolicy(nullptr, 0));
}

TEST_F(Attr, DestroyNullsTheHandleSoASecondDestroyIsEinval) {
  EXPECT_EQ(0, pthread_attr_destroy(&attr));
  EXPECT_EQ(nullptr, attr);
  EXPECT_EQ(EINVAL, pthread_attr_destroy(&attr));
}

TEST(AttrInit, WithoutMemoryAnswersEnomemAndKeepsErrnoAndHandle) {
  pthread_attr_t attr = nullptr;
  pthread_self();  // adopted first: only the object's allocation may fail
  errno = 0;
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(ENOMEM, pthread_attr_init(&attr));
  EXPECT_EQ(nullptr, attr);
  EXPECT_EQ(0, last_errno());
  // Clears the fault setting so that it cannot reach a later test.
  platform::faults::reset();
}

TEST(DefaultThreadAttr, AdoptedThreadCarriesTheDefaults) {
  thread_record* me = pthread_self();
  EXPECT_EQ(64, me->attr.priority);
  EXPECT_EQ(65536u, me->attr.stack_size);
  EXPECT_EQ(0u, me->attr.flags);
}

}  // namespace
