// Per-thread signal state: the reset by pthread_init, delivery order and
// the flag rules at a safe point, the C-runtime catcher, and the reports
// and result code of a process ended by a signal.  Signals are made pending
// the way senders do it (the bit, then the counter) and taken at the safe
// point of pthread_yield.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <platform/crt.h>
#include <platform/faults.h>
#include <platform/os2.h>

#include "child_capture.h"
#include "crt_thread.h"

#include <tarnwell.h>

#include "core/thread_record.h"

namespace {

using test_support::crt_thread;
using test_support::eventually;
using test_support::run_in_child;

// Signal n is bit n - 1 of a set, so SIGHUP (1) is 0x1 and SIGTERM (15) is 0x4000. There is no bit
// for 0: the shift needs a sig from 1 to 32.
constexpr std::uint32_t bit(int sig) { return 1u << (sig - 1); }
// The host's and the C runtime's number of the process signal sent here.
constexpr int PROCESS_SIGNAL = SIGUSR2;

// What the handlers saw, in order, on the thread that runs them.
std::vector<int> delivered;
// Holds what note_blocked last saw. SetUp does not clear it, so check that the handler ran before
// relying on it.
std::uint32_t blocked_inside = 0;

void record_signal(int sig) { delivered.push_back(sig); }

// Copies the blocked set during the handler, because delivery may change the set before the call
// and put it back afterwards.
void note_blocked(int sig) {
  delivered.push_back(sig);
  blocked_inside = pthread_self()->signal_state.blocked.load();
}

// Leaves a set that shares little with the old one. Taking only the added bits out again would
// leave traces of it, so the test can tell that from restoring a saved copy.
void note_blocked_then_change_it(int sig) {
  note_blocked(sig);
  pthread_self()->signal_state.blocked = 0x00FF00FFu;  // as pthread_sigmask would
}

// A sender's part: the bit first, then the counter.
void make_pending(thread_record* record, int sig) {
  // With the counter raised first, a safe point in between could use up the count, find no bit,
  // and leave the signal pending with nothing to make a later safe point look.
  record->signal_state.pending.fetch_or(bit(sig));
  record->delivery_pending.fetch_add(1);
}

// Flags come before the mask here, but signal_action is filled as handler, mask, flags.
void install(thread_record* record, int sig, tw_signal_handler handler, std::uint32_t flags,
             std::uint32_t mask = 0) {
  record->signal_state.actions[sig] = signal_action{handler, mask, flags};
}

class SignalState : public ::testing::Test {
 protected:
  // Clears the log only. The actions, the sets, handled_on and blocked_inside keep what they held
  // before.
  void SetUp() override {
    delivered.clear();
    me = pthread_self();
    state = &me->signal_state;
  }
  void install(int sig, tw_signal_handler handler, std::uint32_t flags, std::uint32_t mask = 0) {
    ::install(me, sig, handler, flags, mask);
  }
  void make_pending(int sig) { ::make_pending(me, sig); }

  thread_record* me = nullptr;
  signal_state* state = nullptr;
};

// --- pthread_init ------------------------------------------------------------

TEST_F(SignalState, PthreadInitResetsActionsSetsAndCounter) {
  // Every field gets a value that differs from its reset value, so one that pthread_init missed
  // would show. Slot 0 is covered too, although no signal has that number.
  for (int sig = 0; sig < TARNWELL_NSIG; ++sig) install(sig, record_signal, 0, 0xFFu);
  state->blocked = bit(SIGHUP) | bit(SIGTERM);
  state->pending = bit(SIGUSR1);
  me->delivery_pending = 3;

  pthread_init();

  EXPECT_EQ(state->blocked.load(), 0u);
  EXPECT_EQ(state->pending.load(), 0u);
  EXPECT_EQ(me->delivery_pending.load(), 0);
  for (int sig = 0; sig < TARNWELL_NSIG; ++sig) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(state->actions[sig].handler, nullptr);
    EXPECT_EQ(state->actions[sig].mask, 0u);
    EXPECT_EQ(state->actions[sig].flags, SA_BLOCK_UNTIL_ACK);
  }
  // A leftover bit, count or action would show here as an entry in the log.
  pthread_yield();
  EXPECT_TRUE(delivered.empty());
}

// --- delivery at the safe point ------------------------------------------------

TEST_F(SignalState, DefaultIgnoredSignalsAreClearedAndNothingElseHappens) {
  // Three sends raise the counter by three, yet one yield brings it to 0: it says that there is
  // something to look at, not how many deliveries remain.
  for (int sig : {SIGUSR1, SIGUSR2, SIGCLD}) make_pending(sig);
  pthread_yield();
  EXPECT_EQ(state->pending.load(), 0u);
  EXPECT_EQ(state->blocked.load(), 0u);
  EXPECT_EQ(me->delivery_pending.load(), 0);
}

// The handler of 2 raises 1, which comes before 14 because every delivery
// starts the scan again from 1.
void interrupt_raises_hangup(int sig) {
  delivered.push_back(sig);
  // Sets the bit without counting it, so only the scan already under way can find the signal.
  pthread_self()->signal_state.pending.fetch_or(bit(SIGHUP));
}

TEST_F(SignalState, LowestNumberFirstAndRescanAfterEachDelivery) {
  install(SIGHUP, record_signal, 0);
  install(SIGINT, interrupt_raises_hangup, 0);
  install(SIGALRM, record_signal, 0);
  // Sent as 14, then 2. The scan takes 2 first, whose handler adds 1; the new scan finds 1 before
  // it reaches 14, which gives 2, 1, 14.
  make_pending(SIGALRM);
  make_pending(SIGINT);

  pthread_yield();

  EXPECT_EQ(delivered, (std::vector<int>{SIGINT, SIGHUP, SIGALRM}));
  EXPECT_EQ(state->pending.load(), 0u);
}

TEST_F(SignalState, BlockedSignalStaysPendingUntilUnblocked) {
  install(SIGUSR1, record_signal, 0);
  state->blocked = bit(SIGUSR1);
  make_pending(SIGUSR1);
  pthread_yield();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(state->pending.load(), bit(SIGUSR1));

  state->blocked = 0;
  // Writing the blocked set directly counts nothing, so the counter is raised by hand to make the
  // next yield look again.
  me->delivery_pending = 1;
  pthread_yield();
  EXPECT_EQ(delivered, std::vector<int>{SIGUSR1});
  EXPECT_EQ(state->pending.load(), 0u);
}

TEST_F(SignalState, SafePointWaitsForTheCounterAndTheOutermostGuard) {
  install(SIGUSR1, record_signal, 0);
  state->pending.fetch_or(bit(SIGUSR1));
  pthread_yield();  // nothing counted: not looked at
  EXPECT_TRUE(delivered.empty());

  me->delivery_pending = 1;
  me->must_complete_nesting = 1;  // as inside a must-complete section
  pthread_yield();
  EXPECT_TRUE(delivered.empty());
  // The count must survive the guarded yield. The later yield delivers on the strength of it, with
  // no new send.
  EXPECT_EQ(me->delivery_pending.load(), 1);

  me->must_complete_nesting = 0;
  pthread_yield();
  EXPECT_EQ(delivered, std::vector<int>{SIGUSR1});
  EXPECT_EQ(me->delivery_pending.load(), 0);
}

// --- the flags -------------------------------------------------------------------

TEST_F(SignalState, MaskIsAddedWhileTheHandlerRunsAndTheOldSetComesBack) {
  const std::uint32_t old = bit(SIGQUIT);
  state->blocked = old;
  // SIGKILL is in the mask on purpose, to show that it is filtered out. The handler should see
  // SIGQUIT (0x4), SIGTERM (0x4000) and the signal itself, SIGUSR2 (0x10000): together 0x14004.
  install(SIGUSR2, note_blocked_then_change_it, 0, bit(SIGTERM) | bit(SIGKILL));
  make_pending(SIGUSR2);

  pthread_yield();

  EXPECT_EQ(delivered, std::vector<int>{SIGUSR2});
  EXPECT_EQ(blocked_inside, old | bit(SIGUSR2) | bit(SIGTERM)) << "SIGKILL is never blocked";
  EXPECT_EQ(state->blocked.load(), old);
}

TEST_F(SignalState, BlockUntilAckLeavesTheSignalBlockedAfterTheHandler) {
  install(SIGUSR1, note_blocked, SA_BLOCK_UNTIL_ACK, bit(SIGTERM));
  make_pending(SIGUSR1);
  pthread_yield();
  ASSERT_EQ(delivered, std::vector<int>{SIGUSR1});
  EXPECT_EQ(blocked_inside, bit(SIGUSR1)) << "the mask counts only without flags";
  // No old set is restored under this flag: the signal's own bit was added before the handler ran
  // and stays until something clears it.
  EXPECT_EQ(state->blocked.load(), bit(SIGUSR1));

  make_pending(SIGUSR1);
  pthread_yield();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(state->pending.load(), bit(SIGUSR1));
}

TEST_F(SignalState, ResetToDefaultRunsTheHandlerOnceAndLeavesBlockedAlone) {
  // Both flags: resetting decides.
  install(SIGUSR1, note_blocked, SA_RESET_TO_DEFAULT | SA_BLOCK_UNTIL_ACK);
  state->blocked = bit(SIGHUP);
  make_pending(SIGUSR1);
  pthread_yield();
  // With the reset flag not even the signal itself is blocked during its handler, so only the
  // SIGHUP bit set beforehand is seen.
  EXPECT_EQ(blocked_inside, bit(SIGHUP));
  EXPECT_EQ(state->blocked.load(), bit(SIGHUP));
  EXPECT_EQ(state->actions[SIGUSR1].handler, nullptr);

  // The second send meets the default action. SIGUSR1 suits this because its default is to be
  // ignored; a signal such as SIGTERM would end the test process.
  make_pending(SIGUSR1);
  pthread_yield();  // default: ignored
  EXPECT_EQ(delivered, std::vector<int>{SIGUSR1});
  EXPECT_EQ(state->pending.load(), 0u);
}

// --- the C-runtime catcher ---------------------------------------------------------

std::atomic<thread_record*> handled_on{nullptr};
// Reads the record from the C runtime's thread slot, so comparing handled_on with the test's
// record shows which thread ran the handler.
void note_thread(int) { handled_on = static_cast<thread_record*>(*crt::thread_pointer_slot()); }

void send_process_signal_from_another_thread() {
  // kill after tarnwell.h is the C runtime's _kill.
  crt_thread sender([] { kill(crt::getpid(), PROCESS_SIGNAL); });
  // Joining the sender means that kill has already been called when the caller starts to poll for
  // the result.
  ASSERT_TRUE(sender.join());
}

TEST_F(SignalState, ProcessSignalReachesThreadOneThroughTheCatcher) {
  // The other expectations compare with this thread's record, so the test only makes sense when it
  // runs on thread 1.
  ASSERT_EQ(me->tid, 1u);
  install(PROCESS_SIGNAL, note_thread, 0);
  send_process_signal_from_another_thread();
  ASSERT_TRUE(eventually([] { return handled_on.load() != nullptr; }));
  EXPECT_EQ(handled_on.load(), me);
  EXPECT_EQ(state->pending.load(), 0u);

  // Acknowledged to the C runtime, so the signal can come again.
  handled_on = nullptr;
  send_process_signal_from_another_thread();
  EXPECT_TRUE(eventually([] { return handled_on.load() != nullptr; }));
}

TEST_F(SignalState, CatcherTakesTheActionEvenWhenTheThreadBlocksIt) {
  // The C runtime holds back what pthread_sigmask blocked; the library's
  // own set is not looked at again.
  install(PROCESS_SIGNAL, note_thread, 0);
  state->blocked = bit(PROCESS_SIGNAL);
  send_process_signal_from_another_thread();
  EXPECT_TRUE(eventually([] { return handled_on.load() != nullptr; }));
}

TEST_F(SignalState, CatcherInsideMustCompleteOnlyCountsForTheNextSafePoint) {
  install(PROCESS_SIGNAL, note_thread, 0);
  me->must_complete_nesting = 1;
  send_process_signal_from_another_thread();
  // The counter is polled because the handler must not run yet. Once it reads 1 the catcher has
  // been here, and the empty handled_on means that it held back.
  ASSERT_TRUE(eventually([&] { return me->delivery_pending.load() == 1; }));
  EXPECT_EQ(handled_on.load(), nullptr);
  EXPECT_EQ(state->pending.load(), bit(PROCESS_SIGNAL));

  me->must_complete_nesting = 0;
  pthread_yield();
  EXPECT_EQ(handled_on.load(), me);
}

// The posts field tells whether the catcher is expected to post the thread's wait_object when it
// finds the thread in this state.
struct wake_case {
  const char* name;
  std::uint32_t state;
  bool posts;
};
// Found by GoogleTest through the argument type; without it a failing case would be printed as raw
// bytes.
void PrintTo(const wake_case& c, std::ostream* out) { *out << c.name; }

class CatcherWakesOwnWait : public SignalState, public ::testing::WithParamInterface<wake_case> {};

TEST_P(CatcherWakesOwnWait, ByItsState) {
  os2::HEV event = 0;
  ASSERT_EQ(os2::DosCreateEventSem(nullptr, &event, 0, 0), os2::NO_ERROR);
  install(PROCESS_SIGNAL, note_thread, 0);
  // The thread only poses as a waiter: it polls in eventually and never blocks on the event. The
  // object is set before the state, so a signal never finds a waiting state without its event.
  me->wait_object = event;
  me->state = GetParam().state;

  send_process_signal_from_another_thread();
  const bool handled = eventually([] { return handled_on.load() != nullptr; });

  // The pose ends before anything is checked, and the checks are EXPECTs, so a failure still
  // reaches the close of the event.
  me->state = tarnwell::THREAD_RUNNING;
  me->wait_object = 0;
  EXPECT_TRUE(handled);
  // A zero timeout makes this a poll: NO_ERROR comes back only if the event was already posted.
  EXPECT_EQ(os2::DosWaitEventSem(event, 0) == os2::NO_ERROR, GetParam().posts);
  os2::DosCloseEventSem(event);
}

INSTANTIATE_TEST_SUITE_P(States, CatcherWakesOwnWait,
                         ::testing::Values(wake_case{"select", tarnwell::THREAD_SELECT_WAIT, true},
                                           wake_case{"sleep", tarnwell::THREAD_SLEEP_WAIT, true},
                                           wake_case{"pause", tarnwell::THREAD_SIGNAL_WAIT, true},
                                           // Socket waits go to the socket-cancel entry instead.
                                           wake_case{"input", tarnwell::THREAD_INPUT_WAIT, false},
                                           wake_case{"mutex", tarnwell::THREAD_MUTEX_WAIT, false},
                                           wake_case{"running", tarnwell::THREAD_RUNNING, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// --- ending the process ----------------------------------------------------------

void say_handler(int) { (void)!write(STDERR_FILENO, "handler\n", 8); }

// The values index the kinds array in case_name and the handlers array in the test; keep all three
// in the same order.
enum class action_kind { default_action, ignore, handler };

struct ending_case {
  int sig;
  const char* name;
  action_kind action;
};
void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }

// GoogleTest needs unique names made of letters, digits and underscores, such as SIGHUP_default.
std::string case_name(const ::testing::TestParamInfo<ending_case>& info) {
  static const char* const kinds[] = {"default", "ignored", "handler"};
  return std::string(info.param.name) + "_" + kinds[static_cast<int>(info.param.action)];
}

// The signals whose default is to be ignored, and those that end the process
// after any action.
bool default_ignores(int sig) { return sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGCLD; }
// For these five, ignoring or handling the signal does not save the process; a handler still runs
// first.
bool ends_after_action(int sig) {
  return sig == SIGABRT || sig == SIGEMT || sig == SIGKILL || sig == SIGBUS || sig == SIGSYS;
}

class EndingTheProcess : public ::testing::TestWithParam<ending_case> {};

TEST_P(EndingTheProcess, ReportWordForWordAndResultCode3) {
  const ending_case& c = GetParam();
  // Read in the parent but expected in the child's report, so the thread that runs the body must
  // have the same id there.
  const int tid = crt::gettid();
  const auto outcome = run_in_child([&] {
    thread_record* me = pthread_self();
    static const tw_signal_handler handlers[] = {nullptr, reinterpret_cast<tw_signal_handler>(1),
                                                 say_handler};
    install(me, c.sig, handlers[static_cast<int>(c.action)], 0);
    make_pending(me, c.sig);
    pthread_yield();
  });

  // SIGTERM with a handler prints "handler" and the body returns. SIGKILL with a handler prints
  // "handler", then the report, and exits with 3. SIGUSR1 by default prints nothing and returns.
  const bool ends = ends_after_action(c.sig) ||
                    (c.action == action_kind::default_action && !default_ignores(c.sig));
  std::string expected = c.action == action_kind::handler ? "handler\n" : "";
  if (ends) {
    // The SIGABRT text names neither the signal nor the thread.
    expected += c.sig == SIGABRT ? std::string("\nAbnormal program termination\n")
                                 : "\nProcess terminated by " + std::string(c.name) +
                                       " in thread " + std::to_string(tid) + "\n";
  }
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, ends ? 3 : test_support::BODY_RETURNED);
  EXPECT_EQ(outcome.standard_error, expected);
}

std::vector<ending_case> every_supported_signal() {
  // The numbers are written out, so the cases do not follow the header's constants. 19 signals
  // with 3 actions each make 57 cases.
  static const std::pair<int, const char*> signals[] = {
      {1, "SIGHUP"},   {2, "SIGINT"},   {3, "SIGQUIT"},  {4, "SIGILL"},   {5, "SIGTRAP"},
      {6, "SIGABRT"},  {7, "SIGEMT"},   {8, "SIGFPE"},   {9, "SIGKILL"},  {10, "SIGBUS"},
      {11, "SIGSEGV"}, {12, "SIGSYS"},  {13, "SIGPIPE"}, {14, "SIGALRM"}, {15, "SIGTERM"},
      {16, "SIGUSR1"}, {17, "SIGUSR2"}, {18, "SIGCLD"},  {21, "SIGBREAK"}};
  std::vector<ending_case> cases;
  for (auto [sig, name] : signals) {
    for (action_kind kind :
         {action_kind::default_action, action_kind::ignore, action_kind::handler}) {
      cases.push_back({sig, name, kind});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingTheProcess, ::testing::ValuesIn(every_supported_signal()),
                         case_name);

// The thread that ends the process is named by its own id.
constexpr int REPORTING_THREAD = 5;
void hang_up_on_thread_five(void*) {
  // Threads with other ids leave at once, so a single thread raises the signal, on its own record.
  if (crt::gettid() != REPORTING_THREAD) return;
  make_pending(pthread_self(), SIGHUP);
  pthread_yield();
}

TEST(EndingTheProcessOnAnotherThread, NamesThatThread) {
  const auto outcome = run_in_child([] {
    for (int started = 0; started < REPORTING_THREAD; ++started) {
      crt::begin_thread(hang_up_on_thread_five, nullptr, 64 * 1024, nullptr);
    }
    // Keeps the body from returning before the signal ends the process; the ten seconds only
    // matter when that does not happen.
    os2::DosSleep(10000);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.standard_error, "\nProcess terminated by SIGHUP in thread 5\n");
}

// Sleeps in the sleep-wait state on a private event until woken; with
// `again`, goes back to sleep every time, as thread 1 may well do while the
// process is being ended.
void sleep_on_own_event(thread_record* me, bool again) {
  do {
    // A posted event stays posted: each sleep takes a new one.
    os2::HEV event = 0;
    os2::DosCreateEventSem(nullptr, &event, 0, 0);
    // The event is published before the state, because whoever sees the sleep state will use
    // wait_object to wake the thread.
    me->wait_object = event;
    me->state = tarnwell::THREAD_SLEEP_WAIT;
    os2::DosWaitEventSem(event, os2::SEM_INDEFINITE_WAIT);
    me->state = tarnwell::THREAD_RUNNING;
  } while (again);
}

// Each thread puts a different obstacle before the ending one: a sleeper that returns once woken,
// a reader whose event nobody posts, a suspended thread, and a first thread that falls asleep
// again each time.
TEST(EndingTheProcessWithWaitingThreads, WakesKillsAndStillExitsWith3) {
  const auto outcome = run_in_child([] {
    thread_record* initial = pthread_self();
    std::atomic<int> waiting{0};
    crt_thread sleeper([&] {
      thread_record* me = pthread_self();
      ++waiting;
      sleep_on_own_event(me, false);
    });
    crt_thread reader([&] {
      thread_record* me = pthread_self();
      os2::HEV never = 0;
      os2::DosCreateEventSem(nullptr, &never, 0, 0);
      me->wait_object = 3;  // a handle
      me->state = tarnwell::THREAD_INPUT_WAIT;
      ++waiting;
      // The real wait is on an event that wait_object does not name, so a post through the record
      // cannot end it.
      os2::DosWaitEventSem(never, os2::SEM_INDEFINITE_WAIT);
    });
    crt_thread suspended([&] {
      thread_record* me = pthread_self();
      me->state = tarnwell::THREAD_SUSPENDED;
      // Counted before suspending, since the thread can do nothing afterwards. The count may
      // therefore run slightly ahead of the real block.
      ++waiting;
      os2::DosSuspendThread(me->tid);
      os2::DosSleep(os2::SEM_INDEFINITE_WAIT);
    });
    crt_thread ender([&] {
      thread_record* me = pthread_self();
      // The first thread does not add to waiting, so its own state is checked as well.
      eventually([&] { return waiting.load() == 3 && initial->state.load() != 0; });
      os2::DosSleep(20);  // lets the last of them block
      make_pending(me, SIGTERM);
      pthread_yield();
    });
    // Does not return, which keeps the locals and thread objects that the other threads use alive.
    sleep_on_own_event(initial, true);
  });
  ASSERT_FALSE(outcome.timed_out) << "the termination walk did not end";
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 3);
  // The ender's id depends on the order in which threads start, so any number is accepted.
  EXPECT_THAT(outcome.standard_error,
              ::testing::MatchesRegex("\nProcess terminated by SIGTERM in thread [0-9]+\n"));
}

}  // namespace
