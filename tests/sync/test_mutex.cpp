// Fast and recursive mutexes: their results, errno values and what the
// record holds afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <platform/crt.h>

#include <tarnwell.h>

#include <platform/os2.h>

#include <platform/faults.h>

#include "core/thread_record.h"
#include "crt_thread.h"
#include "sync/mutex.h"

namespace {

constexpr int DEADLOCK = 26;

int last_errno() { return errno; }

// A mutex of the given kind, destroyed at the end unless the test did.
struct mutex_fixture {
  pthread_mutex_t m = nullptr;
  explicit mutex_fixture(int kind) {
    pthread_mutexattr_t a = nullptr;
    EXPECT_EQ(0, pthread_mutexattr_init(&a));
    EXPECT_EQ(0, pthread_mutexattr_setkind_np(&a, kind));
    EXPECT_EQ(0, pthread_mutex_init(&m, &a));
    EXPECT_EQ(0, pthread_mutexattr_destroy(&a));
  }
  ~mutex_fixture() {
    if (m != nullptr && m->kind != 0) pthread_mutex_destroy(&m);
  }
};

// Runs body on another (adopted) thread and waits for it.
template <typename Body>
void on_other_thread(Body body) {
  test_support::crt_thread other([&] { body(); });
  other.wait();
}

TEST(FastMutex, SecondLockByHolderIsDeadlockAndOneUnlockFreesIt) {
  mutex_fixture f(MUTEX_KIND_FAST);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  errno = 0;
  EXPECT_EQ(DEADLOCK, pthread_mutex_lock(&f.m));
  EXPECT_EQ(DEADLOCK, last_errno());
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
  // Held once only: it is free now.
  int other_trylock = 0;
  on_other_thread([&] {
    other_trylock = pthread_mutex_trylock(&f.m);
    if (other_trylock == 0) pthread_mutex_unlock(&f.m);
  });
  EXPECT_EQ(0, other_trylock);
}

TEST(FastMutex, TrylockByHolderAnswers16AndByOthersMinusOneBothWithEbusy) {
  mutex_fixture f(MUTEX_KIND_FAST);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  errno = 0;
  EXPECT_EQ(16, pthread_mutex_trylock(&f.m));
  EXPECT_EQ(EBUSY, last_errno());
  int result = 0, error = 0;
  on_other_thread([&] {
    result = pthread_mutex_trylock(&f.m);
    error = last_errno();
  });
  EXPECT_EQ(-1, result);
  EXPECT_EQ(EBUSY, error);
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
}

TEST(FastMutex, UnlockOfFreeMutexIsEpermAndForeignUnlockIsEinval) {
  mutex_fixture f(MUTEX_KIND_FAST);
  EXPECT_EQ(1, pthread_mutex_unlock(&f.m));
  EXPECT_EQ(EPERM, last_errno());

  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  int result = 0, error = 0;
  on_other_thread([&] {
    result = pthread_mutex_unlock(&f.m);
    error = last_errno();
  });
  EXPECT_EQ(-1, result);
  EXPECT_EQ(EINVAL, error);
  // Still held by this thread.
  EXPECT_EQ(pthread_self(), f.m->owner.load());
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
}

TEST(FastMutex, LockWaitsForTheHolder) {
  mutex_fixture f(MUTEX_KIND_FAST);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  std::atomic<int> stage{0};
  std::atomic<thread_record*> waiter_record{nullptr};
  test_support::crt_thread waiter([&] {
    waiter_record = pthread_self();
    stage = 1;
    stage = pthread_mutex_lock(&f.m) == 0 ? 2 : -1;
    pthread_mutex_unlock(&f.m);
  });
  // The waiter shows the wait in its record while it blocks.
  ASSERT_TRUE(test_support::eventually([&] {
    thread_record* t = waiter_record.load();
    return t != nullptr && t->state.load() == tarnwell::THREAD_MUTEX_WAIT;
  }));
  thread_record* w = waiter_record.load();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&f.m), w->wait_object.load());
  EXPECT_EQ(1, stage.load());
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
  waiter.wait();
  EXPECT_EQ(2, stage.load());
  EXPECT_EQ(tarnwell::THREAD_RUNNING, w->state.load());
}

TEST(RecursiveMutex, ThreeLocksNeedThreeUnlocksAndAFourthIsEperm) {
  mutex_fixture f(MUTEX_KIND_RECURSIVE);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  ASSERT_EQ(0, pthread_mutex_trylock(&f.m));
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  EXPECT_EQ(2, f.m->count);

  auto other_trylock = [&] {
    int result = 0;
    on_other_thread([&] {
      result = pthread_mutex_trylock(&f.m);
      if (result == 0) pthread_mutex_unlock(&f.m);
    });
    return result;
  };
  for (int held = 3; held > 0; --held) {
    EXPECT_EQ(-1, other_trylock()) << "held " << held << " deep";
    EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
  }
  EXPECT_EQ(0, other_trylock());
  EXPECT_EQ(1, pthread_mutex_unlock(&f.m));
  EXPECT_EQ(EPERM, last_errno());
}

TEST(RecursiveMutex, ForeignUnlockIsEinvalAndLeavesTheNesting) {
  mutex_fixture f(MUTEX_KIND_RECURSIVE);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  int result = 0;
  on_other_thread([&] { result = pthread_mutex_unlock(&f.m); });
  EXPECT_EQ(-1, result);
  EXPECT_EQ(1, f.m->count);
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
}

// A fast mutex whose record names the handle of a closed semaphore whose
// slot now serves another one: the lock's inline take swaps on that slot's
// word before it checks the handle, and has to give the word back.  The
// lock fails as the request on a closed handle does, and the other
// semaphore is left free, and then held, as it was.
TEST(FastMutex, LockThroughAStaleSemaphoreHandleLeavesTheSlotsNewSemaphoreAlone) {
  mutex_fixture f(MUTEX_KIND_FAST);
  on_other_thread([] {});  // more than one thread: the locked swap
  os2::HMTX stale = 0;
  ASSERT_EQ(os2::DosCreateMutexSem(nullptr, &stale, 0, 0), os2::NO_ERROR);
  ASSERT_EQ(os2::DosCloseMutexSem(stale), os2::NO_ERROR);
  // Closed slots are reused only once enough have gathered; the oldest
  // (the stale handle's) comes back first.
  constexpr std::uint32_t INDEX_BITS = (1u << 18) - 1;
  os2::HMTX reused = 0;
  for (int i = 0; i < 1000 && reused == 0; ++i) {
    os2::HMTX fresh = 0;
    ASSERT_EQ(os2::DosCreateMutexSem(nullptr, &fresh, 0, 0), os2::NO_ERROR);
    if ((fresh & INDEX_BITS) == (stale & INDEX_BITS)) {
      reused = fresh;
    } else {
      ASSERT_EQ(os2::DosCloseMutexSem(fresh), os2::NO_ERROR);
    }
  }
  ASSERT_NE(reused, 0u) << "the stale handle's slot never came back";

  const std::uint32_t own = f.m->semaphore;
  f.m->semaphore = stale;
  EXPECT_EQ(pthread_mutex_lock(&f.m), crt::err::inval);
  EXPECT_EQ(os2::DosRequestMutexSem(reused, os2::SEM_IMMEDIATE_RETURN), os2::NO_ERROR);
  EXPECT_EQ(pthread_mutex_lock(&f.m), crt::err::inval);
  EXPECT_EQ(os2::DosReleaseMutexSem(reused), os2::NO_ERROR);
  EXPECT_EQ(os2::DosCloseMutexSem(reused), os2::NO_ERROR);
  f.m->semaphore = own;
  EXPECT_EQ(pthread_mutex_lock(&f.m), 0);
  EXPECT_EQ(pthread_mutex_unlock(&f.m), 0);
}

TEST(MutexInit, NoAttributeOrNullAttributeMakesAFastMutex) {
  pthread_mutex_t plain = nullptr, with_null = nullptr;
  pthread_mutexattr_t null_attr = nullptr;
  ASSERT_EQ(0, pthread_mutex_init(&plain, nullptr));
  ASSERT_EQ(0, pthread_mutex_init(&with_null, &null_attr));
  for (pthread_mutex_t* m : {&plain, &with_null}) {
    EXPECT_EQ(static_cast<std::uint32_t>(MUTEX_KIND_FAST), (*m)->kind.load());
    ASSERT_EQ(0, pthread_mutex_lock(m));
    EXPECT_EQ(DEADLOCK, pthread_mutex_lock(m));
    EXPECT_EQ(0, pthread_mutex_unlock(m));
    EXPECT_EQ(0, pthread_mutex_destroy(m));
  }
}

// Waiting threads read the record's first line on every attempt and the
// holder writes its second: the split holds only if the record starts a
// line, however the heap's blocks fall around it.
TEST(MutexInit, RecordsStartOnACacheLine) {
  constexpr int RECORDS = 8;
  pthread_mutex_t records[RECORDS] = {};
  void* between[RECORDS] = {};
  for (int i = 0; i < RECORDS; ++i) {
    ASSERT_EQ(0, pthread_mutex_init(&records[i], nullptr));
    between[i] =
        crt::malloc(8 + 16 * static_cast<std::size_t>(i));  // moves the next free block around
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(records[i]) % tarnwell::MUTEX_RECORD_LINE)
        << "record " << i;
  }
  for (int i = 0; i < RECORDS; ++i) {
    EXPECT_EQ(0, pthread_mutex_destroy(&records[i]));
    crt::free(between[i]);
  }
}

TEST(MutexInit, BadKindsAreRefusedAndKind0NullsTheHandle) {
  struct bad_kind {
    int kind;
    bool handle_nulled;
  };
  for (const bad_kind& c : {bad_kind{0, true}, bad_kind{3, false}, bad_kind{-1, false}}) {
    pthread_mutexattr_t a = nullptr;
    ASSERT_EQ(0, pthread_mutexattr_init(&a));
    EXPECT_EQ(0, pthread_mutexattr_setkind_np(&a, c.kind));  // stored without a range test
    EXPECT_EQ(c.kind, pthread_mutexattr_getkind_np(a));
    auto* sentinel = reinterpret_cast<pthread_mutex_t>(0x1234);
    pthread_mutex_t m = sentinel;
    EXPECT_EQ(-1, pthread_mutex_init(&m, &a)) << "kind " << c.kind;
    EXPECT_EQ(EINVAL, last_errno());
    EXPECT_EQ(c.handle_nulled ? nullptr : sentinel, m) << "kind " << c.kind;
    pthread_mutexattr_destroy(&a);
  }
}

TEST(MutexInit, NullHandleAddressIsEinval) {
  EXPECT_EQ(-1, pthread_mutex_init(nullptr, nullptr));
  EXPECT_EQ(EINVAL, last_errno());
}

TEST(MutexCalls, NullHandlesAreEinvalEverywhere) {
  pthread_mutex_t null_mutex = nullptr;
  for (pthread_mutex_t* m : {static_cast<pthread_mutex_t*>(nullptr), &null_mutex}) {
    errno = 0;
    EXPECT_EQ(-1, pthread_mutex_lock(m));
    EXPECT_EQ(EINVAL, last_errno());
    errno = 0;
    EXPECT_EQ(-1, pthread_mutex_trylock(m));
    EXPECT_EQ(EINVAL, last_errno());
    errno = 0;
    EXPECT_EQ(-1, pthread_mutex_unlock(m));
    EXPECT_EQ(EINVAL, last_errno());
    errno = 0;
    EXPECT_EQ(-1, pthread_mutex_destroy(m));
    EXPECT_EQ(EINVAL, last_errno());
    EXPECT_EQ(-1, pthread_mutex_setprioceiling(m));
    EXPECT_EQ(-1, pthread_mutex_getprioceiling(m));
  }
}

TEST(MutexDestroy, DestroyedHandleStaysNonNullAndEveryCallFails) {
  mutex_fixture f(MUTEX_KIND_RECURSIVE);
  ASSERT_EQ(0, pthread_mutex_destroy(&f.m));
  ASSERT_NE(nullptr, f.m);
  EXPECT_EQ(0u, f.m->kind.load());
  EXPECT_EQ(0u, f.m->semaphore);
  EXPECT_EQ(-1, pthread_mutex_lock(&f.m));
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(-1, pthread_mutex_trylock(&f.m));
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(1, pthread_mutex_unlock(&f.m));
  EXPECT_EQ(EPERM, last_errno());
  EXPECT_EQ(-1, pthread_mutex_destroy(&f.m));
  EXPECT_EQ(EINVAL, last_errno());
  // A destroyed handle can be made again.
  EXPECT_EQ(0, pthread_mutex_init(&f.m, nullptr));
  EXPECT_EQ(0, pthread_mutex_lock(&f.m));
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
}

TEST(MutexDestroy, HolderMayDestroyItsOwnMutexEvenNested) {
  for (int kind : {MUTEX_KIND_FAST, MUTEX_KIND_RECURSIVE}) {
    mutex_fixture f(kind);
    ASSERT_EQ(0, pthread_mutex_lock(&f.m));
    if (kind == MUTEX_KIND_RECURSIVE) {
      ASSERT_EQ(0, pthread_mutex_lock(&f.m));
    }
    const std::uint32_t semaphore = f.m->semaphore;
    EXPECT_EQ(0, pthread_mutex_destroy(&f.m)) << "kind " << kind;
    EXPECT_EQ(nullptr, f.m->owner.load());
    EXPECT_EQ(0, f.m->count);
    // The semaphore is gone, not merely released.
    EXPECT_NE(os2::NO_ERROR, os2::DosRequestMutexSem(semaphore, 0));
  }
}

// Destroying a mutex that another thread holds cannot finish: it answers
// EBUSY at once and leaves the mutex working for its holder.
TEST(MutexDestroy, MutexHeldByAnotherThreadIsBusyAndStaysUsable) {
  mutex_fixture f(MUTEX_KIND_FAST);
  std::atomic<int> stage{0};
  test_support::crt_thread holder([&] {
    pthread_mutex_lock(&f.m);
    stage = 1;
    test_support::eventually([&] { return stage.load() == 2; });
    stage = pthread_mutex_unlock(&f.m) == 0 ? 3 : -1;
  });
  ASSERT_TRUE(test_support::eventually([&] { return stage.load() == 1; }));
  EXPECT_EQ(-1, pthread_mutex_destroy(&f.m));
  EXPECT_EQ(EBUSY, last_errno());
  EXPECT_EQ(static_cast<std::uint32_t>(MUTEX_KIND_FAST), f.m->kind.load());
  stage = 2;
  holder.wait();
  EXPECT_EQ(3, stage.load());
  EXPECT_EQ(0, pthread_mutex_destroy(&f.m));
}

TEST(MutexDestroy, MutexWithAWaiterIsBusyEvenForItsHolder) {
  mutex_fixture f(MUTEX_KIND_FAST);
  ASSERT_EQ(0, pthread_mutex_lock(&f.m));
  std::atomic<int> got{0};
  std::atomic<thread_record*> waiter_record{nullptr};
  test_support::crt_thread waiter([&] {
    waiter_record = pthread_self();
    got = pthread_mutex_lock(&f.m) == 0 ? 1 : -1;
    pthread_mutex_unlock(&f.m);
  });
  ASSERT_TRUE(test_support::eventually([&] {
    thread_record* t = waiter_record.load();
    return t != nullptr && t->state.load() == tarnwell::THREAD_MUTEX_WAIT;
  }));
  EXPECT_EQ(-1, pthread_mutex_destroy(&f.m));
  EXPECT_EQ(EBUSY, last_errno());
  // Nothing changed: the caller still holds it and the waiter gets it next.
  EXPECT_EQ(pthread_self(), f.m->owner.load());
  EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
  waiter.wait();
  EXPECT_EQ(1, got.load());
}

// A destroy racing a thread that locks and unlocks: whenever the destroy
// is refused, the locker's unlock must still find the mutex it locked.  A
// destroy that lands in a free moment may succeed; the locker's next lock
// then fails and the round ends.  held counts the locker's holds, odd while
// it holds one, so that a destroy made wholly inside one hold must be busy.
TEST(MutexDestroy, RefusedDestroyNeverDisturbsTheHoldersUnlock) {
  // A destroy often lands in a free moment and ends its round early, so
  // the rounds go on for a while rather than for a fixed number.
  constexpr int cycles = 20000;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (int round = 0; std::chrono::steady_clock::now() < stop && !HasFailure(); ++round) {
    mutex_fixture f(MUTEX_KIND_FAST);
    std::atomic<unsigned> held{0};
    std::atomic<bool> locker_done{false};
    std::atomic<int> failed_unlocks{0};
    test_support::crt_thread locker([&] {
      for (int i = 0; i < cycles; ++i) {
        if (pthread_mutex_lock(&f.m) != 0) break;  // destroyed in a free moment
        held.fetch_add(1);
        for (int spin = 0; spin < 20; ++spin) held.load();
        held.fetch_add(1);
        if (pthread_mutex_unlock(&f.m) != 0) failed_unlocks.fetch_add(1);
      }
      locker_done = true;
    });
    bool destroyed = false;
    while (!locker_done.load() && !destroyed) {
      const unsigned before = held.load();
      const int r = pthread_mutex_destroy(&f.m);
      const int e = last_errno();
      const unsigned after = held.load();
      if (r == 0) {
        destroyed = true;
        EXPECT_FALSE(before == after && before % 2 == 1) << "destroyed while held";
      } else {
        ASSERT_EQ(-1, r);
        ASSERT_EQ(EBUSY, e);
      }
    }
    locker.wait();
    // A failed unlock leaves the mutex held for ever: nothing after it could end.
    ASSERT_EQ(0, failed_unlocks.load()) << "round " << round;
    if (!destroyed) {
      // A mutex every destroy refused is untouched: it locks, unlocks and
      // is destroyed as any other.
      EXPECT_EQ(static_cast<std::uint32_t>(MUTEX_KIND_FAST), f.m->kind.load());
      EXPECT_EQ(0, pthread_mutex_lock(&f.m));
      EXPECT_EQ(0, pthread_mutex_unlock(&f.m));
      EXPECT_EQ(0, pthread_mutex_destroy(&f.m));
    }
  }
}

TEST(MutexCeiling, SetStoresTheCallersPriorityWhateverIsPassed) {
  mutex_fixture f(MUTEX_KIND_FAST);
  EXPECT_EQ(0, pthread_mutex_getprioceiling(&f.m));  // before any set
  ASSERT_EQ(0, pthread_setprio(pthread_self(), 77));
  EXPECT_EQ(0, pthread_mutex_setprioceiling(&f.m, 5));
  EXPECT_EQ(77, pthread_mutex_getprioceiling(&f.m));
}

TEST(MutexAttr, DefaultsAndRefusals) {
  pthread_mutexattr_t a = nullptr;
  ASSERT_EQ(0, pthread_mutexattr_init(&a));
  EXPECT_EQ(MUTEX_KIND_FAST, pthread_mutexattr_getkind_np(a));
  int ceiling = -5;
  EXPECT_EQ(0, pthread_mutexattr_getprioceiling(&a, &ceiling));
  EXPECT_EQ(0, ceiling);
  EXPECT_EQ(0, pthread_mutexattr_setprioceiling(&a, 1000));  // no range check
  EXPECT_EQ(0, pthread_mutexattr_getprioceiling(&a, &ceiling));
  EXPECT_EQ(1000, ceiling);
  EXPECT_EQ(-1, pthread_mutexattr_getprioceiling(&a, nullptr));
  EXPECT_EQ(EINVAL, last_errno());
  EXPECT_EQ(0, pthread_mutexattr_destroy(&a));
  EXPECT_EQ(nullptr, a);

  // Null handle addresses and null handles, after destroy among them.
  pthread_mutexattr_t* none = nullptr;
  struct refusal {
    const char* call;
    int result;
  };
  for (const refusal& r : {
           refusal{"init(NULL)", pthread_mutexattr_init(nullptr)},
           refusal{"destroy(NULL)", pthread_mutexattr_destroy(none)},
           refusal{"destroy(&null)", pthread_mutexattr_destroy(&a)},
           refusal{"setkind(&null)", pthread_mutexattr_setkind_np(&a, MUTEX_KIND_FAST)},
           refusal{"getkind(null)", pthread_mutexattr_getkind_np(a)},
           refusal{"setprioceiling(&null)", pthread_mutexattr_setprioceiling(&a, 1)},
           refusal{"getprioceiling(&null)", pthread_mutexattr_getprioceiling(&a, &ceiling)},
       }) {
    EXPECT_EQ(-1, r.result) << r.call;
  }
  EXPECT_EQ(EINVAL, last_errno());
}

TEST(MutexAttr, InitWithoutMemoryIsEnomemAndLeavesTheHandle) {
  pthread_mutexattr_t a = nullptr;
  pthread_self();  // adopted first: only the attribute's allocation may fail
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(-1, pthread_mutexattr_init(&a));
  EXPECT_EQ(ENOMEM, last_errno());
  EXPECT_EQ(nullptr, a);
}

TEST(MutexInit, NoMemoryOrNoSemaphoreIsEnomem) {
  auto* sentinel = reinterpret_cast<pthread_mutex_t>(0x1234);
  pthread_mutex_t m = sentinel;
  pthread_self();  // adopted first: only the record's allocation may fail
  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(-1, pthread_mutex_init(&m, nullptr));
  EXPECT_EQ(ENOMEM, last_errno());
  EXPECT_EQ(sentinel, m);  // handle unchanged

  platform::faults::fail_next(platform::faults::fault::mutex_semaphore_creation, 1);
  EXPECT_EQ(-1, pthread_mutex_init(&m, nullptr));
  EXPECT_EQ(ENOMEM, last_errno());
  EXPECT_EQ(nullptr, m);  // record freed, handle nulled
  platform::faults::reset();
}

}  // namespace
