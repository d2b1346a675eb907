// The signal calls on the calling thread itself: actions, the mask, raise,
// _sigpending, and the waits that a signal already pending must end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <string>

#include <platform/crt.h>

namespace {
// The C runtime's own mask, read through the platform before tarnwell.h
// gives the spelling sigprocmask to the library's call.
std::uint32_t crt_mask() {
  // With a null new set the call is a pure query: the block operation has nothing to add, and the
  // mask in force comes back through `set`.
  std::uint32_t set = 0;
  crt::sigprocmask(crt::mask::block, nullptr, &set);
  return set;
}
}  // namespace

#include <tarnwell.h>

#include "test_kill_support.h"

namespace {

using kill_test::bit;
using kill_test::blocked_now;
using kill_test::catching;
using kill_test::handlers;
using kill_test::pending_blocked_now;
using kill_test::recording_handler;

// Does nothing on purpose. It serves as an address that differs from recording_handler, so a
// comparison shows which of two actions is installed, and the shared log stays untouched.
void other_handler(int) {}

// The tests check absolute run counts and expect default actions and an empty mask at their start.
// Nothing here resets the handler log, the actions or the mask, so a test needs a process in which
// no earlier test has changed them.
class SignalCalls : public ::testing::Test {
 protected:
  // In this style a death test's child starts the test program afresh and runs the test again up
  // to the exit statement, instead of going on from a bare fork. Whatever a test sets up before
  // EXPECT_EXIT is therefore set up in the child as well.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// --- numbers the calls refuse ------------------------------------------------

TEST_F(SignalCalls, ActionCallsRefuseSigkillAndNumbersWithoutASignal) {
  // SIGKILL is a real signal whose action may not be changed. The other values name no signal:
  // some lie between valid numbers, the rest are zero, negative or far too large.
  for (int sig : {0, SIGKILL, 19, 20, 22, 28, 29, -1, 1000}) {
    SCOPED_TRACE(sig);
    signal_action action = catching(recording_handler);
    // Cleared before each call, because errno keeps its value: an EINVAL left by the previous call
    // would otherwise satisfy the next check.
    errno = 0;
    EXPECT_EQ(_sigaction(sig, &action, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(signal(sig, recording_handler), reinterpret_cast<tw_signal_handler>(-1));
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // An acknowledgement installs no handler, yet its signal number has to pass the same check.
    EXPECT_EQ(signal(sig, SIG_ACKNOWLEDGE), reinterpret_cast<tw_signal_handler>(-1));
    EXPECT_EQ(errno, EINVAL);
  }
}

// A small number that is none of the handler constants would be called at
// delivery: both action calls refuse it and keep the action they had.
TEST_F(SignalCalls, ActionCallsRefuseAHandlerValueThatIsNoFunction) {
  // The known handler has to be in place first, since the last check of the test looks for it.
  ASSERT_EQ(signal(SIGUSR1, recording_handler), SIG_DFL);
  for (std::uintptr_t value : {2u, 3u, 5u, 100u, 4095u}) {
    SCOPED_TRACE(value);
    const auto handler = reinterpret_cast<tw_signal_handler>(value);
    errno = 0;
    EXPECT_EQ(signal(SIGUSR1, handler), reinterpret_cast<tw_signal_handler>(-1));
    EXPECT_EQ(errno, EINVAL);
    signal_action action = catching(handler);
    errno = 0;
    EXPECT_EQ(_sigaction(SIGUSR1, &action, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  // signal() returns the handler it replaces. Getting recording_handler here proves that none of
  // the ten refused calls above, two for each of five values, changed the action.
  EXPECT_EQ(signal(SIGUSR1, SIG_IGN), recording_handler);
}

// SIG_ERR is what a program stores back after a failed signal(): both
// action calls keep it, and delivery ignores the signal, even one whose
// default would end the process.
TEST_F(SignalCalls, ActionCallsKeepSigErrAndDeliveryIgnoresIt) {
  // Both lambdas reduce their call to one bool, so that the loop can run the same checks on either
  // way of storing SIG_ERR.
  const auto through_sigaction = [] {
    signal_action action = catching(SIG_ERR);
    return _sigaction(SIGTERM, &action, nullptr) == 0;
  };
  // Success shows as the replaced handler, SIG_DFL, together with an errno that is still zero.
  // This holds only if the action was the default just before the call.
  const auto through_signal = [] {
    errno = 0;
    return signal(SIGTERM, SIG_ERR) == SIG_DFL && errno == 0;
  };
  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "signal" : "_sigaction");
    // Without this reset the second round would find the SIG_ERR that the first one stored, and
    // through_signal would not get SIG_DFL back.
    signal_action reset = catching(SIG_DFL);
    ASSERT_EQ(_sigaction(SIGTERM, &reset, nullptr), 0);
    ASSERT_TRUE(by_signal ? through_signal() : through_sigaction());
    signal_action now{};
    ASSERT_EQ(_sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.handler, SIG_ERR);
    // The default action of SIGTERM ends the process, so merely reaching the next line shows that
    // the signal was ignored.
    EXPECT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(pthread_kill(pthread_self(), SIGTERM), 0);
    EXPECT_EQ(pending_blocked_now() & bit(SIGTERM), 0u);
  }
  signal_action reset = catching(SIG_DFL);
  EXPECT_EQ(_sigaction(SIGTERM, &reset, nullptr), 0);
}

TEST_F(SignalCalls, RaiseRefusesNumbersWithoutASignal) {
  // SIGKILL is absent from this list, unlike the one for the action calls: raise accepts it, and
  // the next test shows what it does.
  for (int sig : {0, 19, 20, 22, 28, 29, -1}) {
    SCOPED_TRACE(sig);
    errno = 0;
    EXPECT_EQ(raise(sig), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(SignalCalls, RaiseOfSigkillEndsTheProcessNamingIt) {
  // StrEq compares the whole of the child's standard error, so an extra line of output fails the
  // test as surely as a missing one.
  EXPECT_EXIT(raise(SIGKILL), ::testing::ExitedWithCode(3),
              ::testing::StrEq("\nProcess terminated by SIGKILL in thread 1\n"));
}

TEST_F(SignalCalls, SigkillCannotBeBlockedEvenThroughSigsuspendsMask) {
  // Sets every bit, including those of numbers without a signal. The call still succeeds, and the
  // bit for SIGKILL is left out of the mask.
  tw_sigset_t everything = ~0u;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &everything, nullptr), 0);
  EXPECT_EQ(blocked_now() & bit(SIGKILL), 0u);
  // The child has run the lines above too, so it raises SIGKILL with everything else blocked.
  EXPECT_EXIT(raise(SIGKILL), ::testing::ExitedWithCode(3),
              ::testing::StrEq("\nProcess terminated by SIGKILL in thread 1\n"));
}

// --- _sigaction --------------------------------------------------------------

TEST_F(SignalCalls, NewThreadActionsAreDefaultsThatBlockUntilAcknowledged) {
  // Filled with values that differ from the expected ones in all three fields, so a field that the
  // query failed to write would show up.
  signal_action old{recording_handler, 99, 99};
  ASSERT_EQ(_sigaction(SIGTERM, nullptr, &old), 0);
  EXPECT_EQ(old.handler, nullptr);
  EXPECT_EQ(old.mask, 0u);
  EXPECT_EQ(old.flags, SA_BLOCK_UNTIL_ACK);
}

TEST_F(SignalCalls, SigactionSwapsThroughOneRecordAndChangesNothingElse) {
  signal_action first = catching(recording_handler, bit(SIGTERM), 0);
  ASSERT_EQ(_sigaction(SIGHUP, &first, nullptr), 0);
  signal_action swap = catching(other_handler, bit(SIGINT), SA_RESET_TO_DEFAULT);
  // One record is both the new action and the place for the old one, so the new values must be
  // taken before the old ones are written. `swap` goes in with other_handler, SIGINT's bit and
  // SA_RESET_TO_DEFAULT, and comes out with recording_handler, SIGTERM's bit and no flags.
  ASSERT_EQ(__sigaction(SIGHUP, &swap, &swap), 0);
  EXPECT_EQ(swap.handler, recording_handler);
  EXPECT_EQ(swap.mask, bit(SIGTERM));
  EXPECT_EQ(swap.flags, 0u);
  signal_action now{};
  ASSERT_EQ(_sigaction(SIGHUP, nullptr, &now), 0);
  EXPECT_EQ(now.handler, other_handler);
  EXPECT_EQ(now.mask, bit(SIGINT));
  EXPECT_EQ(now.flags, SA_RESET_TO_DEFAULT);
  // SIGINT was named only in the mask of SIGHUP's action; its own action must still be the
  // default.
  ASSERT_EQ(_sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.handler, nullptr);
}

TEST_F(SignalCalls, SigactionRefusesTheAcknowledgeValueAsAHandler) {
  signal_action action = catching(SIG_ACKNOWLEDGE);
  errno = 0;
  EXPECT_EQ(_sigaction(SIGUSR1, &action, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  signal_action now{};
  // The refusal must also leave the old action alone, which here is the default.
  ASSERT_EQ(_sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.handler, nullptr);
}

// One change of action for a pending signal. `name` becomes part of the test's name, so it may
// hold only letters and digits.
struct discard_case {
  const char* name;
  int sig;
  tw_signal_handler new_handler;
  bool stays_pending;
};

class SigactionDiscard : public ::testing::TestWithParam<discard_case> {};

// A blocked signal is made pending, then its action changes.
TEST_P(SigactionDiscard, PendingInstanceIsDroppedOnlyWhenTheNewActionIgnoresIt) {
  const discard_case& c = GetParam();
  // A handler has to be installed before the raise: SIGUSR1 and SIGCHLD are ignored by default,
  // and an ignored signal does not become pending even while it is blocked.
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(c.sig, &catch_it, nullptr), 0);
  tw_sigset_t set = bit(c.sig);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  ASSERT_EQ(raise(c.sig), 0);
  ASSERT_EQ(pending_blocked_now(), bit(c.sig));

  signal_action change = catching(c.new_handler);
  ASSERT_EQ(_sigaction(c.sig, &change, nullptr), 0);
  // What counts is the effect of the new action, not its value: SIG_DFL drops a pending SIGUSR1,
  // which it ignores, but keeps a pending SIGTERM, which would end the process.
  EXPECT_EQ(pending_blocked_now(), c.stays_pending ? bit(c.sig) : 0u);
  EXPECT_EQ(handlers.runs[c.sig].load(), 0) << "_sigaction delivers nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigactionDiscard,
    ::testing::Values(discard_case{"Usr1ToDefaultIsIgnoredByDefault", SIGUSR1, SIG_DFL, false},
                      discard_case{"Usr1ToIgnore", SIGUSR1, SIG_IGN, false},
                      discard_case{"TermToIgnore", SIGTERM, SIG_IGN, false},
                      discard_case{"TermToDefaultEndsTheProcessSoStays", SIGTERM, SIG_DFL, true},
                      discard_case{"ChldToDefault", SIGCHLD, SIG_DFL, false},
                      discard_case{"Usr1ToAnotherHandler", SIGUSR1, other_handler, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// --- signal and SIG_ACKNOWLEDGE --------------------------------------------

TEST_F(SignalCalls, SignalHandlerStaysBlockedUntilAcknowledged) {
  EXPECT_EQ(signal(SIGINT, recording_handler), SIG_DFL);

  // The first raise finds SIGINT open, so the handler runs inside the call. The signal then stays
  // blocked after the handler has returned, because nothing has acknowledged it.
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(handlers.runs[SIGINT].load(), 1) << "runs before raise returns";
  EXPECT_EQ(handlers.last_thread[SIGINT].load(), pthread_self());
  EXPECT_EQ(blocked_now(), bit(SIGINT));

  // With SIGINT still blocked this instance cannot run: the count stays at 1 and the signal
  // becomes pending.
  ASSERT_EQ(__raise(SIGINT), 0);
  EXPECT_EQ(handlers.runs[SIGINT].load(), 1);
  EXPECT_EQ(pending_blocked_now(), bit(SIGINT));

  // The acknowledgement returns the current handler and leaves it installed. It opens SIGINT,
  // which lets the pending instance run within this call and raises the count to 2.
  EXPECT_EQ(signal(SIGINT, SIG_ACKNOWLEDGE), recording_handler);
  EXPECT_EQ(handlers.runs[SIGINT].load(), 2) << "the pending instance runs at the acknowledgement";
  EXPECT_EQ(pending_blocked_now(), 0u);
  EXPECT_EQ(blocked_now(), bit(SIGINT)) << "and blocks its signal again";

  // The value returned here confirms that the acknowledgement did not replace the handler.
  EXPECT_EQ(__signal(SIGINT, other_handler), recording_handler);
}

TEST_F(SignalCalls, RaiseOfAnIgnoredSignalLeavesNothingPending) {
  ASSERT_EQ(signal(SIGTERM, SIG_IGN), SIG_DFL);
  tw_sigset_t set = bit(SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  EXPECT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(pending_blocked_now(), 0u);
  // Had the raise left an instance behind, unblocking would be the moment to deliver it.
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &set, nullptr), 0);
}

// --- the mask ----------------------------------------------------------------

TEST_F(SignalCalls, MaskOperationsReportTheOldSetAndNeverBlockSigkill) {
  tw_sigset_t set = bit(SIGUSR1) | bit(SIGKILL) | bit(SIGTERM);
  // An arbitrary start value, so that the zero expected below must have been written by the call.
  tw_sigset_t old = 12345;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  EXPECT_EQ(old, 0u);
  EXPECT_EQ(blocked_now(), bit(SIGUSR1) | bit(SIGTERM));

  tw_sigset_t remove = bit(SIGUSR1);
  ASSERT_EQ(_sigprocmask(SIG_UNBLOCK, &remove, &old), 0);
  EXPECT_EQ(old, bit(SIGUSR1) | bit(SIGTERM));
  EXPECT_EQ(blocked_now(), bit(SIGTERM));

  // SIG_SETMASK replaces the mask instead of adding to it: SIGTERM, blocked until now, is open
  // afterwards, and SIGKILL's bit is again dropped without an error.
  tw_sigset_t replace = bit(SIGHUP) | bit(SIGKILL);
  ASSERT_EQ(__sigprocmask(SIG_SETMASK, &replace, &old), 0);
  EXPECT_EQ(old, bit(SIGTERM));
  EXPECT_EQ(blocked_now(), bit(SIGHUP));
}

// The C runtime holds back the same signals for the thread, so that a
// process signal the thread blocks is not caught on it meanwhile.
TEST_F(SignalCalls, MaskChangesReachTheCRuntimesOwnMask) {
  tw_sigset_t set = bit(SIGUSR1) | bit(SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  // The two masks can be compared bit for bit because both give a signal the same position.
  EXPECT_EQ(crt_mask(), bit(SIGUSR1) | bit(SIGTERM));
  tw_sigset_t remove = bit(SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &remove, nullptr), 0);
  EXPECT_EQ(crt_mask(), bit(SIGTERM));
  tw_sigset_t none = 0;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &none, nullptr), 0);
  EXPECT_EQ(crt_mask(), 0u);
}

TEST_F(SignalCalls, UnknownMaskOperationChangesNothingUnlessThereIsNoSet) {
  tw_sigset_t set = bit(SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  tw_sigset_t other = bit(SIGHUP);
  tw_sigset_t old = 777;
  errno = 0;
  EXPECT_EQ(pthread_sigmask(7, &other, &old), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(old, 777u) << "the old set is not written on failure";
  EXPECT_EQ(blocked_now(), bit(SIGUSR2));

  // Without a set there is nothing to apply, so the operation is not checked and the call becomes
  // a plain query, even with the number refused above.
  EXPECT_EQ(pthread_sigmask(7, nullptr, &old), 0);
  EXPECT_EQ(old, bit(SIGUSR2));
}

TEST_F(SignalCalls, UnblockingAPendingSignalDeliversItBeforeTheCallReturns) {
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGHUP, &catch_it, nullptr), 0);
  tw_sigset_t set = bit(SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(handlers.runs[SIGHUP].load(), 0);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &set, nullptr), 0);
  EXPECT_EQ(handlers.runs[SIGHUP].load(), 1);
  EXPECT_EQ(pending_blocked_now(), 0u);
}

TEST_F(SignalCalls, SigpendingReportsOnlySignalsThatArePendingAndBlocked) {
  EXPECT_EQ(_sigpending(nullptr), -1);
  tw_sigset_t set = bit(SIGUSR1) | bit(SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  ASSERT_EQ(raise(SIGUSR2), 0);
  // Its absence from the exact comparison below shows that a signal which is not blocked is not
  // reported.
  ASSERT_EQ(raise(SIGCHLD), 0);  // not blocked: delivered (and ignored) at once
  tw_sigset_t pending = 0;
  ASSERT_EQ(__sigpending(&pending), 0);
  EXPECT_EQ(pending, bit(SIGUSR2));
}

// --- _sigsuspend and _pause with a signal already there ------------------------

TEST_F(SignalCalls, SigsuspendThatUnblocksAPendingSignalReturnsAtOnce) {
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGUSR1, &catch_it, nullptr), 0);
  ASSERT_EQ(_sigaction(SIGUSR2, &catch_it, nullptr), 0);
  tw_sigset_t set = bit(SIGUSR1) | bit(SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
  ASSERT_EQ(raise(SIGUSR1), 0);
  ASSERT_EQ(raise(SIGUSR2), 0);

  // Opens SIGUSR1 for the length of the wait and keeps SIGUSR2 blocked, so just one of the two
  // pending signals can end it. SIGKILL's bit is there to show that it does no harm.
  tw_sigset_t during = bit(SIGUSR2) | bit(SIGKILL);
  {
    // Only a lost wake-up lets it fire: it would end the wait with SIGUSR2.
    kill_test::watchdog rescue(pthread_self());
    errno = 0;
    // A wait ended by a handler reports -1 with EINTR; that is its normal result, not a failure.
    EXPECT_EQ(_sigsuspend(&during), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_FALSE(rescue.fired()) << "the pending signal did not end the wait";
  }
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(handlers.runs[SIGUSR2].load(), 0) << "still blocked during the wait";
  EXPECT_EQ(blocked_now(), set) << "the mask is restored";
  EXPECT_EQ(pending_blocked_now(), bit(SIGUSR2));
  EXPECT_EQ(pthread_self()->state.load(), tarnwell::THREAD_RUNNING);
}

// A process signal that thread 1 blocks is held by the C runtime, not
// pending in the library: the wait must open the C runtime's mask too, or
// the usual block-then-sigsuspend pattern waits for ever.
TEST_F(SignalCalls, SigsuspendOnThreadOneTakesAProcessSignalTheCRuntimeHeld) {
  // The case depends on running on thread 1, so this is checked before anything is set up.
  ASSERT_EQ(pthread_self()->tid, 1u);
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGUSR1, &catch_it, nullptr), 0);
  tw_sigset_t usr1 = bit(SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
  // Sent to the process as a whole, unlike raise, which addresses the calling thread. The count of
  // zero shows that the block holds it back.
  ASSERT_EQ(_kill(crt::getpid(), SIGUSR1), 0);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);

  tw_sigset_t nothing = 0;
  {
    kill_test::watchdog rescue(pthread_self());
    EXPECT_EQ(_sigsuspend(&nothing), -1);
    EXPECT_FALSE(rescue.fired()) << "the held signal did not end the wait";
  }
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
  EXPECT_EQ(blocked_now(), usr1);
  EXPECT_EQ(crt_mask(), usr1) << "the C runtime holds the signal back again";
}

// Actions belong to the thread: a handler that thread 1 installs is not the
// other thread's, whose SIGUSR1 keeps its default and is ignored.
TEST_F(SignalCalls, ActionsBelongToTheCallingThread) {
  // Installed before the other thread is created, so the test also shows that a new thread does
  // not inherit its creator's actions.
  signal_action catch_it = catching(recording_handler);
  ASSERT_EQ(_sigaction(SIGUSR1, &catch_it, nullptr), 0);
  std::atomic<bool> sent{false};
  // Starts as the one value that the other thread must not find, which makes it the mark for "not
  // read yet". An inherited handler would leave it unchanged, and the bounded wait below would
  // fail.
  std::atomic<tw_signal_handler> other_handler_seen{recording_handler};
  pthread_t other = kill_test::start_thread([&] {
    signal_action current{};
    _sigaction(SIGUSR1, nullptr, &current);
    other_handler_seen = current.handler;
    // Keeps the thread alive and away from its yield until the signal has been sent.
    kill_test::wait_until([&] { return sent.load(); });
    pthread_yield();  // its safe point: the ignored signal is dropped there
  });
  ASSERT_TRUE(
      kill_test::wait_until([&] { return other_handler_seen.load() != recording_handler; }));
  EXPECT_EQ(other_handler_seen.load(), SIG_DFL);
  EXPECT_EQ(pthread_kill(other, SIGUSR1), 0);
  sent = true;
  // Once the join returns, the other thread has passed its yield, so a count of zero means that
  // the signal was dropped and is not merely late.
  kill_test::join(other);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0) << "the other thread ran thread 1's handler";
  // The same signal on thread 1 does run the handler, so the zero above was not due to a handler
  // that was never installed.
  EXPECT_EQ(raise(SIGUSR1), 0);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 1);
}

TEST_F(SignalCalls, SigsuspendRefusesANullSet) {
  errno = 0;
  // The null set is refused before any wait begins, so this test needs no watchdog.
  EXPECT_EQ(__sigsuspend(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
