// pthread_kill: its results, its wake-up by target state, delivery on the
// target after each real wait; and _fork, refused beside a second thread.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <platform/inspect.h>
#include <platform/os2.h>

#include <tarnwell.h>

#include "test_kill_support.h"

namespace {

using kill_test::bit;
using kill_test::catching;
using kill_test::handlers;
using kill_test::join;
using kill_test::recording_handler;
using kill_test::start_thread;
using kill_test::wait_for_state;
using kill_test::wait_until;

// A registered thread that runs outside every library call until released,
// so that a test may look at (and stage) its record undisturbed.
struct parked_thread {
  std::atomic<bool> ready{false};
  std::atomic<bool> release{false};
  pthread_t thread = nullptr;

  explicit parked_thread(std::function<void()> prologue = [] {}) {
    // The thread captures this object by address, so the object must outlive it; the destructor
    // joins before the members go away.
    thread = start_thread([this, prologue] {
      prologue();
      // Set after the prologue, so whatever the prologue did to the thread's actions is in place
      // once the constructor returns.
      ready = true;
      while (!release) std::this_thread::yield();
    });
    EXPECT_TRUE(wait_until([&] { return ready.load(); }));
  }
  ~parked_thread() {
    // A test may have staged any state, even Dead. The record must say running again before the
    // release lets the thread go on to its own exit; the other order would let it enter the
    // library under a false state.
    thread->state.store(tarnwell::THREAD_RUNNING);
    release = true;
    join(thread);
  }
};

// --- results -------------------------------------------------------------

TEST(PthreadKill, ResultsAreReturnedAndErrnoIsLeftAlone) {
  parked_thread target;
  // A marker value that none of the calls below should replace: failures come back as the result,
  // and the last check still expects 1234.
  errno = 1234;
  EXPECT_EQ(pthread_kill(target.thread, 0), 0);
  EXPECT_EQ(pthread_kill(target.thread, 29), EINVAL);
  EXPECT_EQ(pthread_kill(target.thread, -1), EINVAL);
  // 20 and 19 name no signal, yet they are accepted with 0, unlike 29 and -1. The check of the
  // pending set shows that acceptance leaves no trace.
  EXPECT_EQ(pthread_kill(target.thread, 20), 0);
  EXPECT_EQ(pthread_kill(target.thread, 19), 0);
  EXPECT_EQ(target.thread->signal_state.pending.load(), 0u)
      << "numbers without a signal do nothing";
  // A zeroed record on the test's own stack that was never registered as a thread, so a plausible
  // pointer alone must not be enough for the call.
  thread_record stranger{};
  EXPECT_EQ(pthread_kill(&stranger, SIGUSR1), ESRCH);
  EXPECT_EQ(pthread_kill(nullptr, SIGUSR1), ESRCH);
  EXPECT_EQ(errno, 1234);
}

TEST(PthreadKill, EndedThreadIsNoSuchThread) {
  pthread_t ended = start_thread([] {});
  // The join makes the end certain. Without it the thread could still be live at the first call,
  // and 0 would be a correct answer.
  join(ended);
  EXPECT_EQ(pthread_kill(ended, 0), ESRCH);
  EXPECT_EQ(pthread_kill(ended, SIGUSR1), ESRCH);
}

// Threads that end while a sender looks its target up must not hide the
// target: its record stays on the live list the whole time.
TEST(PthreadKill, LiveThreadIsFoundWhileOtherThreadsEnd) {
  parked_thread target;
  std::atomic<bool> churning{true};
  std::atomic<int> misses{0}, lookups{0};
  pthread_t checker = start_thread([&] {
    while (churning) {
      // Signal 0 does the lookup without sending anything. The target stays parked throughout, so
      // each nonzero result is a lookup that wrongly failed.
      if (pthread_kill(target.thread, 0) != 0) misses.fetch_add(1);
      lookups.fetch_add(1);
    }
  });
  constexpr int SHORT_LIVED_THREADS = 1000;
  // Each thread is joined before the next one starts, so threads keep coming and going under the
  // checker's lookups while few exist at once.
  for (int i = 0; i < SHORT_LIVED_THREADS; ++i) join(start_thread([] {}));
  // Must come before the join, because the checker loops until it sees this.
  churning = false;
  join(checker);
  // Guards against an empty pass: with no lookups made, zero misses would prove nothing.
  EXPECT_GT(lookups.load(), 0);
  EXPECT_EQ(misses.load(), 0);
}

TEST(PthreadKill, TargetThatIgnoresTheSignalGetsNothing) {
  // The prologue runs on the target itself, since an action set by the test's thread would not
  // apply there. A failed ASSERT leaves only the prologue, so the constructor still sees the
  // thread become ready.
  parked_thread target([] { ASSERT_EQ(signal(SIGUSR1, SIG_IGN), SIG_DFL); });
  // Compared as a before and after pair, so the test does not depend on the counter being zero at
  // the start.
  const int before = target.thread->delivery_pending.load();
  EXPECT_EQ(pthread_kill(target.thread, SIGUSR1), 0);
  EXPECT_EQ(target.thread->signal_state.pending.load(), 0u);
  EXPECT_EQ(target.thread->delivery_pending.load(), before);
}

TEST(PthreadKill, SignalSentToItselfRunsBeforeTheCallReturns) {
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGUSR2, &catch_it, nullptr), 0);
  EXPECT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
  // No wait is needed before this check, because the handler has to run inside the call.
  EXPECT_EQ(handlers.runs[SIGUSR2].load(), 1);
}

// --- the wake-up table, on a staged record -------------------------------

struct wake_case {
  const char* name;
  // The raw number is stored straight into the record's state, so the rows must follow the
  // library's own numbering of states.
  std::uint32_t state;
  // Whether delivery_pending must rise by exactly one; if false, it must stay as it was.
  bool raises_delivery_pending;
  bool posts_wait_object;
};

class PthreadKillWakeUp : public ::testing::TestWithParam<wake_case> {};

// The target runs outside the library while its record claims the state, so
// the sender's whole effect is in the record and on the semaphore.
TEST_P(PthreadKillWakeUp, MarksThenWakesByTheTargetsState) {
  const wake_case& c = GetParam();
  parked_thread target;
  os2::HEV event = 0;
  // Created without a name and not yet posted, so the poll below can succeed only if something
  // posts it in between.
  ASSERT_EQ(os2::DosCreateEventSem(nullptr, &event, 0, 0), os2::NO_ERROR);
  // For states such as SleepWait the sender posts whatever handle the record holds, so the handle
  // must be there before pthread_kill reads the record.
  target.thread->wait_object.store(event);
  target.thread->state.store(c.state);
  const int before = target.thread->delivery_pending.load();

  EXPECT_EQ(pthread_kill(target.thread, SIGUSR1), 0);

  EXPECT_EQ(target.thread->signal_state.pending.load(), bit(SIGUSR1));
  // The signal is marked pending in every state, but the counter differs: SelectWait gives a
  // difference of 1, SleepWait gives 0.
  EXPECT_EQ(target.thread->delivery_pending.load() - before, c.raises_delivery_pending ? 1 : 0);
  // A timeout of 0 polls without waiting. For SleepWait the poll finds the post and both sides are
  // true; for MutexWait it times out and both are false.
  EXPECT_EQ(os2::DosWaitEventSem(event, 0) == os2::NO_ERROR, c.posts_wait_object);
  EXPECT_EQ(os2::DosCloseEventSem(event), os2::NO_ERROR);
}

// The rows fall into three groups: SelectWait raises the counter and posts, SleepWait and
// SignalWait only post, and the others only raise the counter. The name of a row becomes the end
// of its test's name.
INSTANTIATE_TEST_SUITE_P(
    States, PthreadKillWakeUp,
    ::testing::Values(
        wake_case{"Running", 0, true, false}, wake_case{"MutexWait", 2, true, false},
        wake_case{"CondWait", 3, true, false}, wake_case{"ReadLockWait", 4, true, false},
        wake_case{"WriteLockWait", 5, true, false},
        // No socket-cancel procedure here: the signal waits for
        // the next safe point.
        wake_case{"InputWait", 6, true, false}, wake_case{"OutputWait", 7, true, false},
        wake_case{"SelectWait", 8, true, true}, wake_case{"SleepWait", 9, false, true},
        wake_case{"SignalWait", 11, false, true}, wake_case{"JoinWait", 12, true, false},
        wake_case{"Suspended", 13, true, false}, wake_case{"Dead", 14, true, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// --- delivery on the target after real waits -------------------------------

// Each target installs its own handler: actions belong to the thread.
void catch_usr1() {
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGUSR1, &catch_it, nullptr), 0);
}

TEST(PthreadKillDelivery, PauseIsEndedAndTheHandlerRunsOnTheTarget) {
  std::atomic<int> result{0}, error{0};
  pthread_t target = start_thread([&] {
    catch_usr1();
    result = _pause();
    // errno belongs to the thread, so it is copied on the target right after the wait and handed
    // over through an atomic.
    error = errno;
  });
  // The signal must find the target already waiting; sent earlier, it would exercise the
  // pending-before-pause path of the next test instead.
  ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_SIGNAL_WAIT));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  join(target);
  // _pause returns EINTR itself, whereas _sigsuspend returns -1 and reports EINTR through errno.
  EXPECT_EQ(result.load(), EINTR);
  EXPECT_EQ(error.load(), EINTR);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
  // recording_handler counts here each run that finds must_complete_nesting above zero, so 0 means
  // the handler ran outside such a section.
  EXPECT_EQ(handlers.inside_must_complete.load(), 0);
}

// Sent while the target still ran: nothing posts the semaphore of the wait
// that follows, and the pause must end all the same.
TEST(PthreadKillDelivery, SignalPendingBeforePauseBeginsEndsItAtOnce) {
  std::atomic<bool> armed{false}, sent{false};
  std::atomic<int> result{0};
  pthread_t target = start_thread([&] {
    catch_usr1();
    // The two flags fix the order: the handler is installed before the signal is sent, and the
    // pause begins only after pthread_kill has returned.
    armed = true;
    while (!sent) std::this_thread::yield();
    result = __pause();
  });
  ASSERT_TRUE(wait_until([&] { return armed.load(); }));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  sent = true;
  join(target);
  EXPECT_EQ(result.load(), EINTR);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
}

TEST(PthreadKillDelivery, SigsuspendWaitsUnderItsOwnMaskAndRestoresTheOldOne) {
  std::atomic<int> result{0};
  std::atomic<tw_sigset_t> mask_during{0}, mask_after{0};
  pthread_t target = start_thread([&] {
    // A lambda that becomes a plain function pointer cannot capture, so the mask seen in the
    // handler travels through the thread's own user_slot.
    signal_action note_mask = catching([](int sig) {
      recording_handler(sig);
      tw_sigset_t now = 0;
      // With a null set the operation changes nothing and only reports the current mask.
      pthread_sigmask(SIG_BLOCK, nullptr, &now);
      pthread_self()->user_slot = reinterpret_cast<void*>(static_cast<uintptr_t>(now));
    });
    ASSERT_EQ(_sigaction(SIGUSR1, &note_mask, nullptr), 0);
    // SIGUSR1 is blocked outside the wait, so the handler can run only if _sigsuspend really swaps
    // in its own mask.
    tw_sigset_t usual = bit(SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &usual, nullptr), 0);
    tw_sigset_t wait_mask = bit(SIGHUP);
    result = _sigsuspend(&wait_mask);
    mask_during = static_cast<tw_sigset_t>(reinterpret_cast<uintptr_t>(pthread_self()->user_slot));
    tw_sigset_t now = 0;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    mask_after = now;
  });
  ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_SIGNAL_WAIT));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  join(target);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
  EXPECT_EQ(mask_during.load(), bit(SIGHUP) | bit(SIGUSR1))
      << "the wait's mask plus the handler's own";
  // SIGHUP, blocked only by the wait's mask, must be gone again and SIGUSR1 blocked as before.
  EXPECT_EQ(mask_after.load(), bit(SIGUSR1));
}

TEST(PthreadKillDelivery, MutexWaiterTakesTheSignalOnlyOnceItHoldsTheMutex) {
  pthread_mutex_t mutex = nullptr;
  ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  // -1 means that the target never got as far as recording; 0 would mean that it got the mutex
  // before its handler ran.
  std::atomic<int> runs_when_locked{-1};
  pthread_t target = start_thread([&] {
    catch_usr1();
    ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    // Read while the mutex is held, right after the lock call: 1 shows that the handler ran before
    // pthread_mutex_lock returned.
    runs_when_locked = handlers.runs[SIGUSR1].load();
    pthread_mutex_unlock(&mutex);
  });
  ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_MUTEX_WAIT));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  EXPECT_EQ(target->state.load(), tarnwell::THREAD_MUTEX_WAIT)
      << "the signal does not end the wait";
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
  join(target);
  EXPECT_EQ(runs_when_locked.load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
  EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

// A handler that ends its thread leaves _pause or _sigsuspend without the
// wait's own end: the wait's private semaphore must still be closed, or
// every such exit loses a semaphore until none can be made.
TEST(PthreadKillDelivery, HandlerThatEndsTheThreadInsideASignalWaitLeavesNoSemaphoreOpen) {
  constexpr int EXITS = 10000;
  // Comes before the count below, so anything the library sets up at this thread's first call is
  // already part of the baseline.
  ASSERT_NE(pthread_self(), nullptr);
  const unsigned open_before = platform::inspect::open_semaphores();
  for (int i = 0; i < EXITS; ++i) {
    // Even rounds use _pause and odd ones _sigsuspend, 5000 exits each.
    const bool suspend = i % 2 != 0;
    pthread_t target = start_thread([suspend] {
      // The handler never returns into the wait, so no code after the wait's call can do the
      // clean-up.
      signal_action end_thread = catching([](int) { pthread_exit(nullptr); });
      ASSERT_EQ(_sigaction(SIGUSR1, &end_thread, nullptr), 0);
      const tw_sigset_t nothing_blocked = 0;
      if (suspend) {
        _sigsuspend(&nothing_blocked);
      } else {
        _pause();
      }
      ADD_FAILURE() << "the handler did not end the thread";
    });
    ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_SIGNAL_WAIT)) << "exit " << i;
    ASSERT_EQ(pthread_kill(target, SIGUSR1), 0);
    // Joining in each round means that all targets have ended when the semaphores are counted
    // again.
    join(target);
  }
  // Exact equality catches a leak in one path alone: a semaphore lost per _sigsuspend exit would
  // show as 5000 too many.
  EXPECT_EQ(platform::inspect::open_semaphores(), open_before);
}

TEST(PthreadKillDelivery, ConditionWaiterTakesTheSignalWhenTheWaitEnds) {
  pthread_mutex_t mutex = nullptr;
  pthread_cond_t cond = nullptr;
  ASSERT_EQ(pthread_mutex_init(&mutex, nullptr), 0);
  ASSERT_EQ(pthread_cond_init(&cond, nullptr), 0);
  std::atomic<int> runs_after_wait{-1};
  pthread_t target = start_thread([&] {
    catch_usr1();
    ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    // The signal must not show in the result: the wait ends through pthread_cond_signal and
    // returns 0.
    EXPECT_EQ(pthread_cond_wait(&cond, &mutex), 0);
    runs_after_wait = handlers.runs[SIGUSR1].load();
    pthread_mutex_unlock(&mutex);
  });
  ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_COND_WAIT));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  EXPECT_EQ(target->state.load(), tarnwell::THREAD_COND_WAIT) << "the signal does not end the wait";
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);
  // The waiter gave the mutex up when it began to wait, so this lock succeeds. The waiter must
  // take it back before its wait can return, which holds it until the unlock below.
  ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
  ASSERT_EQ(pthread_cond_signal(&cond), 0);
  ASSERT_EQ(pthread_mutex_unlock(&mutex), 0);
  join(target);
  EXPECT_EQ(runs_after_wait.load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
  EXPECT_EQ(pthread_cond_destroy(&cond), 0);
  EXPECT_EQ(pthread_mutex_destroy(&mutex), 0);
}

TEST(PthreadKillDelivery, SuspendedThreadTakesTheSignalAtItsNextSafePointAfterResume) {
  std::atomic<int> runs_before_safe_point{-1};
  pthread_t target = start_thread([&] {
    catch_usr1();
    // The call returns only after pthread_resume_np, so its 0 is checked on the far side of the
    // suspension.
    ASSERT_EQ(pthread_suspend_np(pthread_self()), 0);
    runs_before_safe_point = handlers.runs[SIGUSR1].load();
    pthread_kill(pthread_self(), 0);  // a safe point
  });
  ASSERT_TRUE(wait_for_state(target, tarnwell::THREAD_SUSPENDED));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);
  ASSERT_EQ(pthread_resume_np(target), 0);
  join(target);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
}

// The C runtime delivers a signal sent to the process on thread 1; the
// catcher then runs the handler there, while thread 1 computes.
TEST(PthreadKillDelivery, RunningInitialThreadGetsItThroughTheCRuntime) {
  pthread_t initial = pthread_self();
  // The path under test exists for thread 1 alone, so the test has to run on the process's initial
  // thread.
  ASSERT_EQ(initial->tid, 1u);
  catch_usr1();
  pthread_t sender = start_thread([&] { EXPECT_EQ(pthread_kill(initial, SIGUSR1), 0); });
  // EXPECT rather than ASSERT, so that the sender, which refers to this frame, is joined even when
  // the handler never runs.
  EXPECT_TRUE(wait_until([] { return handlers.runs[SIGUSR1].load() == 1; }));
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), initial);
  join(sender);
}

// --- _fork -------------------------------------------------------------------

int fork_and_reap() {
  const int pid = _fork();
  // The child must leave here; returning would let a second copy of the test program run the
  // remaining tests.
  if (pid == 0) _exit(0);
  if (pid > 0) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A refused fork gives -1, which skips both branches and reaches the caller for its own check.
  return pid;
}

TEST(Fork, OnlyRegisteredThreadForks) { EXPECT_GT(fork_and_reap(), 0); }

TEST(Fork, RefusedWhileASecondThreadLivesAndAllowedOnceItEnded) {
  {
    // The block bounds the second thread's life: its destructor joins the thread before the last
    // fork is tried.
    parked_thread second;
    errno = 0;
    EXPECT_EQ(__fork(), -1);
    EXPECT_EQ(errno, ENOMEM);
  }
  EXPECT_GT(fork_and_reap(), 0);
}

}  // namespace
