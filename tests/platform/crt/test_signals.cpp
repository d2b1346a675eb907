// Contracts of the C runtime's process-wide signals: numbering, delivery on
// thread 1, acknowledgment, the signal-mask call, deferral inside
// must-complete sections, default actions, fork and the per-thread alarm.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host_signal_tools.h"

using platform_test::eventually;

namespace {

constexpr int signal_slots = crt::sig::count;
constexpr int log_capacity = 16;

// What the handlers saw, written from signal handlers: atomics only.
struct delivery_log {
  // The first three arrays are indexed by the C runtime's signal number, while order is indexed by
  // arrival across all signals.
  std::atomic<int> count[signal_slots];
  std::atomic<int> number_seen[signal_slots];
  std::atomic<long> host_thread[signal_slots];
  std::atomic<int> order[log_capacity];
  std::atomic<int> entries;
};
// Static storage starts at zero and nothing here resets it, so an exact count such as 1 holds only
// in a process that has not recorded that signal before.
delivery_log deliveries;

void record(int sig) {
  // Zero and numbers past the table would index outside the arrays, so they are dropped without a
  // trace.
  if (sig <= 0 || sig >= signal_slots) return;
  deliveries.number_seen[sig].store(sig);
  deliveries.host_thread[sig].store(host_tools::thread_id());
  // The fetch_add claims a slot that no other handler can get. Past sixteen deliveries entries
  // goes on counting, but the order is no longer stored.
  const int slot = deliveries.entries.fetch_add(1);
  if (slot < log_capacity) deliveries.order[slot].store(sig);
  // The count is raised last because the tests wait on it: once a test sees the new count, the
  // number and the thread of that delivery are already stored.
  deliveries.count[sig].fetch_add(1);
}

// The acknowledgment comes after the recording, so a further signal of the same number is let
// through only when this one is in the log.
void record_and_acknowledge(int sig) {
  record(sig);
  crt::signal(sig, crt::sig_ack);
}

int count_of(int sig) { return deliveries.count[sig].load(); }

// Waits for at least the expected count, so a surplus delivery passes here. Tests that need an
// exact number compare count_of afterwards.
bool reaches(int sig, int expected_count) {
  return eventually([&] { return count_of(sig) >= expected_count; });
}

// Signal 1 is bit 0: bit(1) is 0x1 and bit(18) is 0x20000. The signal must lie between 1 and 32,
// or the shift is undefined.
std::uint32_t bit(int sig) { return 1u << (sig - 1); }

// Keeps other threads running, unblocked, while a test runs: the host may
// then pick any of them for a process signal.
struct bystanders {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit bystanders(int count) {
    for (int i = 0; i < count; ++i) {
      // Each thread keeps a pointer to this object for the stop flag, so the object must stay
      // where it is until the destructor has joined them all.
      threads.emplace_back([this] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
    }
  }
  ~bystanders() {
    // The flag must be set before the joins, as the threads loop until they see it.
    stop.store(true);
    for (auto& thread : threads) thread.join();
  }
};

TEST(CrtSignals, ASignalFromAnotherProcessRunsOnThreadOne) {
  // The handler has to be in place before the signal is sent, or the default action would apply.
  ASSERT_NE(crt::signal(crt::sig::usr1, record), crt::sig_err);
  bystanders others(3);

  ASSERT_TRUE(host_tools::send_from_another_process(SIGUSR1));

  ASSERT_TRUE(reaches(crt::sig::usr1, 1));
  EXPECT_EQ(deliveries.number_seen[crt::sig::usr1].load(), crt::sig::usr1);
  EXPECT_EQ(deliveries.host_thread[crt::sig::usr1].load(), host_tools::initial_thread_id());
}

// While thread 1 holds the signal back, the host hands the process signal to
// a bystander; it must still run on thread 1, once thread 1 lets it through.
TEST(CrtSignals, AMaskedSignalWaitsForThreadOneAndRunsThereWhenReleased) {
  ASSERT_NE(crt::signal(crt::sig::usr1, record), crt::sig_err);
  const std::uint32_t usr1 = bit(crt::sig::usr1);
  ASSERT_EQ(crt::sigprocmask(crt::mask::block, &usr1, nullptr), 0);
  {
    // The bystanders live only in this block and are joined at its end, so they are gone before
    // thread 1 unblocks the signal.
    bystanders others(3);
    ASSERT_TRUE(host_tools::send_from_another_process(SIGUSR1));
    // Waiting until the host reports the signal pending proves that it has arrived. Without this,
    // the zero count below could merely mean that it was still on its way.
    EXPECT_TRUE(eventually([] { return host_tools::pending(SIGUSR1); }));
    EXPECT_EQ(count_of(crt::sig::usr1), 0);
  }

  ASSERT_EQ(crt::sigprocmask(crt::mask::unblock, &usr1, nullptr), 0);

  ASSERT_TRUE(reaches(crt::sig::usr1, 1));
  EXPECT_EQ(deliveries.host_thread[crt::sig::usr1].load(), host_tools::initial_thread_id());
}

// _kill with the C runtime's numbers reaches the handler under the same
// number, the two the host lacks included.
TEST(CrtSignals, KillMapsEachNumberToTheHostAndBack) {
  const int numbers[] = {crt::sig::hup,  crt::sig::int_, crt::sig::quit, crt::sig::trap,
                         crt::sig::emt,  crt::sig::sys,  crt::sig::pipe, crt::sig::alrm,
                         crt::sig::term, crt::sig::usr1, crt::sig::usr2, crt::sig::chld,
                         crt::sig::brk};
  for (int sig : numbers) {
    SCOPED_TRACE(sig);
    // The handler acknowledges, so no number stays held when the loop goes on to the next. Each
    // number has its own counter, which is why every round waits for a count of 1.
    ASSERT_NE(crt::signal(sig, record_and_acknowledge), crt::sig_err);
    ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
    ASSERT_TRUE(reaches(sig, 1));
    EXPECT_EQ(deliveries.number_seen[sig].load(), sig);
    EXPECT_EQ(deliveries.host_thread[sig].load(), host_tools::initial_thread_id());
  }
}

TEST(CrtSignals, KillRefusesNumbersTheCrtLacksAndProbesWithZero) {
  for (int sig : {-1, 19, 20, 22, 28, 29}) {
    SCOPED_TRACE(sig);
    // Cleared in each round so that the number left by the previous refusal cannot satisfy the
    // check.
    crt::set_errno(0);
    EXPECT_EQ(crt::kill(crt::getpid(), sig), -1);
    EXPECT_EQ(*crt::errno_location(), crt::err::inval);
  }
  // Signal 0 delivers nothing and only asks whether the process can be signalled, so it succeeds
  // without any handler.
  EXPECT_EQ(crt::kill(crt::getpid(), 0), 0);
}

TEST(CrtSignals, SignalCallAnswersThePreviousHandlerAndRefusesBadInput) {
  EXPECT_EQ(crt::signal(crt::sig::usr2, record), crt::sig_dfl);
  // Every call answers what the one before it installed: first the default, then record, then
  // sig_ign.
  EXPECT_EQ(crt::signal(crt::sig::usr2, crt::sig_ign), record);
  EXPECT_EQ(crt::signal(crt::sig::usr2, crt::sig_ack), crt::sig_ign);  // answers the current one

  struct refused {
    int sig;
    crt::signal_handler handler;
  };
  // The first four entries have a signal number that takes no handler, paired with a valid
  // handler. The last two have a valid signal and a handler value that is neither a function nor
  // an accepted special value.
  const refused cases[] = {
      {0, record},
      {crt::sig::kill, record},
      {19, record},
      {29, record},
      {crt::sig::usr1, reinterpret_cast<crt::signal_handler>(2)},
      {crt::sig::usr1, crt::sig_err},
  };
  for (const refused& each : cases) {
    SCOPED_TRACE(each.sig);
    crt::set_errno(0);
    EXPECT_EQ(crt::signal(each.sig, each.handler), crt::sig_err);
    EXPECT_EQ(*crt::errno_location(), crt::err::inval);
  }
  EXPECT_EQ(crt::signal(crt::sig::usr1, crt::sig_dfl), crt::sig_dfl);  // refusals installed nothing
}

// The processor signals are held back by hand rather than by the host mask;
// both kinds must behave alike.
class HeldBack : public ::testing::TestWithParam<int> {};

TEST_P(HeldBack, ACaughtSignalWaitsForItsAcknowledgment) {
  const int sig = GetParam();
  ASSERT_NE(crt::signal(sig, record), crt::sig_err);
  ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
  ASSERT_TRUE(reaches(sig, 1));

  // The first delivery has not been acknowledged yet, so this second signal must stay pending.
  ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
  // A wrongly early delivery gets time to show up; an immediate check could pass just because the
  // handler had not run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count_of(sig), 1);

  // The acknowledgment answers the current handler and leaves it installed, so the pending signal
  // runs through record and brings the count to 2.
  EXPECT_EQ(crt::signal(sig, crt::sig_ack), record);
  EXPECT_TRUE(reaches(sig, 2));
  EXPECT_EQ(deliveries.host_thread[sig].load(), host_tools::initial_thread_id());
}

TEST_P(HeldBack, AMaskedSignalIsDeliveredOnceUnmasked) {
  const int sig = GetParam();
  ASSERT_NE(crt::signal(sig, record), crt::sig_err);
  const std::uint32_t set = bit(sig);
  ASSERT_EQ(crt::sigprocmask(crt::mask::block, &set, nullptr), 0);

  ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count_of(sig), 0);

  ASSERT_EQ(crt::sigprocmask(crt::mask::unblock, &set, nullptr), 0);
  EXPECT_TRUE(reaches(sig, 1));
  // The wait above accepts more than one delivery, so the exact count is checked as well.
  EXPECT_EQ(count_of(sig), 1);
}

TEST_P(HeldBack, ASignalArrivingInsideMustCompleteRunsAtTheOutermostExit) {
  const int sig = GetParam();
  ASSERT_NE(crt::signal(sig, record), crt::sig_err);
  os2::ULONG depth = 0;
  // Two nested entries need two exits. The first exit leaves one level open, and the signal must
  // still be held there.
  ASSERT_EQ(os2::DosEnterMustComplete(&depth), os2::NO_ERROR);
  ASSERT_EQ(os2::DosEnterMustComplete(&depth), os2::NO_ERROR);

  ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(os2::DosExitMustComplete(&depth), os2::NO_ERROR);
  EXPECT_EQ(count_of(sig), 0) << "ran before the outermost exit";

  ASSERT_EQ(os2::DosExitMustComplete(&depth), os2::NO_ERROR);
  EXPECT_EQ(depth, 0u);
  // Read without waiting: the outermost exit has to run the deferred handler before it returns.
  EXPECT_EQ(count_of(sig), 1);
  EXPECT_EQ(deliveries.host_thread[sig].load(), host_tools::initial_thread_id());
}

INSTANTIATE_TEST_SUITE_P(OrdinaryAndProcessorSignals, HeldBack,
                         ::testing::Values(crt::sig::usr1, crt::sig::segv),
                         [](const auto& case_info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // parameter is turned into a name instead of being printed.
                           return case_info.param == crt::sig::usr1 ? "SIGUSR1" : "SIGSEGV";
                         });

TEST(CrtSignals, AHandlerThatAcknowledgesItselfTakesEverySignal) {
  ASSERT_NE(crt::signal(crt::sig::usr2, record_and_acknowledge), crt::sig_err);
  // The log keeps running totals, so the round number is also the expected count. Each signal is
  // sent only after the previous one was recorded, so two of them cannot merge into one.
  for (int sent = 1; sent <= 3; ++sent) {
    ASSERT_EQ(crt::kill(crt::getpid(), crt::sig::usr2), 0);
    ASSERT_TRUE(reaches(crt::sig::usr2, sent));
  }
}

TEST(CrtSignals, DeferredSignalsRunLowestNumberFirst) {
  for (int sig : {crt::sig::hup, crt::sig::term, crt::sig::usr2}) {
    ASSERT_NE(crt::signal(sig, record), crt::sig_err);
  }
  os2::ULONG depth = 0;
  ASSERT_EQ(os2::DosEnterMustComplete(&depth), os2::NO_ERROR);
  // Sent in the reverse of the order expected below, so a queue served by arrival would fail the
  // test.
  for (int sig : {crt::sig::usr2, crt::sig::term, crt::sig::hup}) {
    ASSERT_EQ(crt::kill(crt::getpid(), sig), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(deliveries.entries.load(), 0);
  ASSERT_EQ(os2::DosExitMustComplete(&depth), os2::NO_ERROR);

  // The exact total is read right after the exit, which means that all three handlers ran inside
  // that call.
  ASSERT_EQ(deliveries.entries.load(), 3);
  EXPECT_EQ(deliveries.order[0].load(), crt::sig::hup);
  EXPECT_EQ(deliveries.order[1].load(), crt::sig::term);
  EXPECT_EQ(deliveries.order[2].load(), crt::sig::usr2);
}

TEST(CrtSignals, MaskCallReportsTheOldMaskAndRefusesABadHow) {
  // SIGKILL is asked for together with SIGHUP, and the next call's old mask shows that only SIGHUP
  // was taken.
  const std::uint32_t hup_and_kill = bit(crt::sig::hup) | bit(crt::sig::kill);
  std::uint32_t old = 0xFFFFFFFF;
  ASSERT_EQ(crt::sigprocmask(crt::mask::block, &hup_and_kill, &old), 0);
  EXPECT_EQ(old, 0u);

  // SIGKILL cannot be held, and numbers the C runtime lacks are dropped.
  const std::uint32_t everything = 0xFFFFFFFF;
  ASSERT_EQ(crt::sigprocmask(crt::mask::block, &everything, &old), 0);
  EXPECT_EQ(old, bit(crt::sig::hup));
  // With a null set the call changes nothing, not even for setmask, and only reports the current
  // mask.
  ASSERT_EQ(crt::sigprocmask(crt::mask::setmask, nullptr, &old), 0);
  // 0x3FFFF is the low 18 bits, signals 1 to 18. SIGKILL is taken out and SIGBREAK, which lies
  // above them, is added.
  EXPECT_EQ(old, (0x3FFFFu & ~bit(crt::sig::kill)) | bit(crt::sig::brk));

  const std::uint32_t term = bit(crt::sig::term);
  crt::set_errno(0);
  EXPECT_EQ(crt::sigprocmask(7, &term, &old), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::inval);
  EXPECT_EQ(crt::sigprocmask(7, nullptr, &old), 0);  // a bad how without a set only reads
  EXPECT_EQ(old, (0x3FFFFu & ~bit(crt::sig::kill)) | bit(crt::sig::brk));

  // Setmask replaces the whole mask, so the old mask reported by the next call is SIGTERM alone
  // and nothing of the earlier blocks remains.
  ASSERT_EQ(crt::sigprocmask(crt::mask::setmask, &term, &old), 0);
  ASSERT_EQ(crt::sigprocmask(crt::mask::unblock, &term, &old), 0);
  EXPECT_EQ(old, term);
}

// What a signal without a handler does, in a child process.
struct default_case {
  const char* name;
  int sig;
  crt::signal_handler handler;
  // True when the signal must kill the child before it reaches its own _exit.
  bool ends_process;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages.
void PrintTo(const default_case& each, std::ostream* out) {
  *out << (each.name != nullptr ? each.name : "null");
}

class DefaultAction : public ::testing::TestWithParam<default_case> {};

TEST_P(DefaultAction, BehavesAsTheCrtWould) {
  const default_case& each = GetParam();
  const int child = crt::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Calls that fail in the child go unreported, since only its exit status reaches the parent.
    crt::signal(each.sig, each.handler);
    crt::kill(crt::getpid(), each.sig);
    // A signal that ends the process has done so by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // _exit skips the exit handlers and the output buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  const int code = host_tools::exit_code_of(child);
  if (each.ends_process) {
    // -1 is the helper's answer for a child that did not exit by itself; a child that survives its
    // signal gives 0.
    EXPECT_EQ(code, -1) << "the child outlived its signal";
  } else {
    EXPECT_EQ(code, 0);
  }
}

// Most of the defaults end the process, while SIGCHLD is discarded. The two ignored cases repeat
// signals whose default is fatal, which shows that sig_ign is what saves the child.
INSTANTIATE_TEST_SUITE_P(
    Signals, DefaultAction,
    ::testing::Values(default_case{"SIGTERM", crt::sig::term, crt::sig_dfl, true},
                      default_case{"SIGHUP", crt::sig::hup, crt::sig_dfl, true},
                      default_case{"SIGBREAK", crt::sig::brk, crt::sig_dfl, true},
                      default_case{"SIGEMT", crt::sig::emt, crt::sig_dfl, true},
                      default_case{"SIGSEGV", crt::sig::segv, crt::sig_dfl, true},
                      default_case{"SIGCHLD", crt::sig::chld, crt::sig_dfl, false},
                      default_case{"IgnoredSIGTERM", crt::sig::term, crt::sig_ign, false},
                      default_case{"IgnoredSIGSEGV", crt::sig::segv, crt::sig_ign, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(CrtFork, TheChildTakesProcessSignalsOnItsOnlyThread) {
  // Installed before the fork, so the child must inherit the handler; it never calls signal
  // itself.
  ASSERT_NE(crt::signal(crt::sig::usr1, record_and_acknowledge), crt::sig_err);
  const int parent_thread = crt::gettid();
  const int child = crt::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool same_id = crt::gettid() == parent_thread;
    crt::kill(crt::getpid(), crt::sig::usr1);
    // Checked right after the kill without a wait, so the delivery must be finished when kill
    // returns. The thread must be the child's own host thread and not the one remembered from the
    // parent.
    const bool delivered = count_of(crt::sig::usr1) == 1 &&
                           deliveries.host_thread[crt::sig::usr1].load() == host_tools::thread_id();
    _exit(same_id && delivered ? 0 : 1);
  }
  EXPECT_EQ(host_tools::exit_code_of(child), 0);
  // The child counted in its own copy of the log, so the parent's counter stays at zero.
  EXPECT_EQ(count_of(crt::sig::usr1), 0);
}

TEST(CrtFork, SignalsDeferredBeforeTheForkAreNotTakenInTheChild) {
  ASSERT_NE(crt::signal(crt::sig::usr1, record), crt::sig_err);
  os2::ULONG depth = 0;
  ASSERT_EQ(os2::DosEnterMustComplete(&depth), os2::NO_ERROR);
  // Sent inside the must-complete section, so the signal is still deferred in the parent when the
  // fork happens.
  ASSERT_EQ(crt::kill(crt::getpid(), crt::sig::usr1), 0);
  const int child = crt::fork();
  ASSERT_GE(child, 0);
  // Both processes run this line. The parent takes its deferred signal here, while the child
  // leaves its copied section with nothing to deliver.
  os2::DosExitMustComplete(&depth);
  // The child's exit code is its delivery count, so 0 says that it took no signal.
  if (child == 0) _exit(count_of(crt::sig::usr1));
  EXPECT_EQ(host_tools::exit_code_of(child), 0);
  EXPECT_EQ(count_of(crt::sig::usr1), 1);
}

TEST(CrtAlarm, ZeroCancelsAndAnswersTheSecondsThatWereLeft) {
  EXPECT_EQ(crt::alarm(0), 0u);
  EXPECT_EQ(crt::alarm(5), 0u);
  const unsigned left = crt::alarm(0);
  // Little of the five seconds has passed, so the rest is 4 or 5 depending on how a started second
  // is rounded.
  EXPECT_GE(left, 4u);
  EXPECT_LE(left, 5u);
  EXPECT_EQ(crt::alarm(0), 0u);
}

// Each thread's alarm is its own: it fires on the thread that armed it,
// and another thread's alarm(0), or its end, leaves it armed.
TEST(CrtAlarm, FiresOnTheThreadThatArmedItWhateverOtherThreadsCancel) {
  ASSERT_NE(crt::signal(crt::sig::alrm, record), crt::sig_err);
  bystanders others(2);
  std::atomic<long> armer{0};
  std::thread armed([&] {
    armer.store(host_tools::thread_id());
    crt::alarm(1);
    // Keeps the thread alive until its alarm has come, because an alarm ends with the thread that
    // armed it.
    reaches(crt::sig::alrm, 1);
  });
  // Holds the other threads back until the arming thread has published its id.
  ASSERT_TRUE(eventually([&] { return armer.load() != 0; }));
  std::thread([] {
    crt::alarm(30);
    crt::alarm(0);
  }).join();
  std::thread([] { crt::alarm(30); }).join();  // ends with its alarm armed
  // Thread 1 never armed an alarm, so 0 shows that it does not see those of the other threads.
  EXPECT_EQ(crt::alarm(0), 0u);
  armed.join();
  // Exactly one delivery: neither 30-second alarm may have fired, nor the one-second alarm twice.
  ASSERT_EQ(count_of(crt::sig::alrm), 1);
  EXPECT_EQ(deliveries.host_thread[crt::sig::alrm].load(), armer.load());
}

TEST(CrtAlarm, AnAlarmEndsWithItsThread) {
  ASSERT_NE(crt::signal(crt::sig::alrm, record), crt::sig_err);
  std::thread([] { crt::alarm(1); }).join();
  // Long past its deadline: an alarm that outlived its thread would have
  // come on thread 1 by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(count_of(crt::sig::alrm), 0);
}

}  // namespace
