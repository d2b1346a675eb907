// The handle and socket calls that a signal can cut short: the record
// while they run, their results, and the interrupted path that delivers
// the caller's signals before it reports EINTR.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <platform/crt.h>
#include <platform/faults.h>
#include <platform/inspect.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tarnwell.h>

#include "../signal/test_kill_support.h"
#include "loopback.h"
#include "random_stalls.h"

namespace {

using kill_test::bit;
using kill_test::catching;
using kill_test::handlers;
using kill_test::join;
using kill_test::start_thread;
using kill_test::wait_for_state;
using kill_test::wait_until;
using loopback::connection;
using loopback::loopback_listener;

// Errno set by the handler, to show that the call reports EINTR anyway.
constexpr int HANDLER_ERRNO = EBADF;

void catch_usr1_and_spoil_errno() {
  signal_action act = catching([](int sig) {
    kill_test::recording_handler(sig);
    errno = HANDLER_ERRNO;
  });
  ASSERT_EQ(_sigaction(SIGUSR1, &act, nullptr), 0);
}

// The thread is inside the call and waiting in it (the C runtime's wait, not
// just on its way there).  A call that moves data in rounds (a send into a
// buffer that loopback is still draining) waits for moments between them, so
// the wait must still be there a while later.
bool blocked_in(pthread_t thread, std::uint32_t state) {
  const auto waiting = [&] {
    return wait_for_state(thread, state) &&
           wait_until([&] { return platform::inspect::thread_stopped(thread->tid); });
  };
  if (!waiting()) return false;
  (usleep)(100000);  // the host's sleep: no safe point that could cut it short
  return waiting();
}

struct outcome {
  std::atomic<long> result{-2};
  std::atomic<int> error{0};
  std::atomic<int> delivery_pending{-1};
  bool done() const { return result.load() != -2; }
};

// --- results on the normal paths ------------------------------------------------

TEST(InterruptibleCalls, ReadAtEndOfFileAnswersZeroAndLeavesErrno) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ::close(ends[1]);
  char byte;
  pthread_t me = pthread_self();  // adopted before errno is set
  errno = 1234;
  EXPECT_EQ(_read(ends[0], &byte, 1), 0);
  EXPECT_EQ(errno, 1234);
  EXPECT_EQ(me->state.load(), tarnwell::THREAD_RUNNING);
  EXPECT_EQ(me->wait_object.load(), static_cast<std::uintptr_t>(ends[0]));
  EXPECT_STREQ(me->wait_file, "uthread_read");
  EXPECT_EQ(me->wait_line, 24);
  ::close(ends[0]);
}

TEST(InterruptibleCalls, EveryCallUnderBothNamesMovesData) {
  connection c;
  char got[8] = {};
  EXPECT_EQ(send(c.near, "a", 1, 0), 1);
  EXPECT_EQ(__recv(c.far, got, 1, 0), 1);
  EXPECT_EQ(__send(c.near, "b", 1, 0), 1);
  EXPECT_EQ(recv(c.far, got, 1, 0), 1);
  EXPECT_EQ(got[0], 'b');
  EXPECT_EQ(_write(c.near, "c", 1), 1);
  EXPECT_EQ(__read(c.far, got, 1), 1);
  EXPECT_EQ(__write(c.near, "d", 1), 1);
  EXPECT_EQ(_read(c.far, got, 1), 1);
  EXPECT_EQ(got[0], 'd');
  EXPECT_EQ(sendto(c.near, "e", 1, 0, nullptr, 0), 1);
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  EXPECT_EQ(recvfrom(c.far, got, 1, 0, reinterpret_cast<sockaddr*>(&from), &from_length), 1);
  EXPECT_EQ(__sendto(c.near, "f", 1, 0, nullptr, 0), 1);
  EXPECT_EQ(__recvfrom(c.far, got, 1, 0, nullptr, nullptr), 1);
  EXPECT_EQ(got[0], 'f');
  const int second = c.listener.dial();
  const int accepted = __accept(c.listener.handle, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  const int third = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(__connect(third, reinterpret_cast<const sockaddr*>(&c.listener.address),
                      sizeof c.listener.address),
            0);
  for (int handle : {second, accepted, third}) close(handle);
  EXPECT_STREQ(pthread_self()->wait_file, "uthread_write");
  EXPECT_EQ(pthread_self()->wait_line, 86);
}

TEST(InterruptibleCalls, ResetConnectionIsTheCRuntimesErrorAndRunsNoHandler) {
  catch_usr1_and_spoil_errno();
  connection c;
  const linger abort_at_close{1, 0};
  ASSERT_EQ(setsockopt(c.near, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close), 0);
  close(c.near);
  c.near = socket(AF_INET, SOCK_STREAM, 0);  // closed again by the fixture
  char byte;
  EXPECT_EQ(recv(c.far, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);
}

TEST(InterruptibleCalls, BadInputGetsTheCRuntimesError) {
  connection c;
  EXPECT_EQ(send(c.far, "x", 1, 0), 1);
  EXPECT_EQ(recv(c.near, nullptr, 1, 0), -1);
  EXPECT_EQ(errno, EFAULT);
  // A negative length, as a signed length would read it.
  EXPECT_EQ(send(c.near, "x", static_cast<size_t>(-1), 0), -1);
  EXPECT_EQ(errno, EINVAL);
  const int gone = dup(c.near);
  close(gone);
  char byte;
  EXPECT_EQ(_read(gone, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(accept(gone, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(InterruptibleCalls, SendThatWaitsShowsState7AndTheSocket) {
  connection c;
  outcome out;
  pthread_t sender = start_thread([&] {
    static char block[1 << 16];
    long sent;
    while ((sent = send(c.far, block, sizeof block, 0)) > 0) {
    }
    out.result = sent;
  });
  ASSERT_TRUE(blocked_in(sender, tarnwell::THREAD_OUTPUT_WAIT));
  EXPECT_EQ(sender->wait_object.load(), static_cast<std::uintptr_t>(c.far));
  EXPECT_STREQ(sender->wait_file, "uthread_write");
  EXPECT_EQ(sender->wait_line, 48);
  shutdown(c.near, SHUT_RD);  // the sender's call now fails and it ends
  close(c.near);
  c.near = socket(AF_INET, SOCK_STREAM, 0);
  join(sender);
  EXPECT_EQ(out.result.load(), -1);
}

// --- a signal for a thread that waits ---------------------------------------------

struct blocked_case {
  const char* name;
  std::uint32_t state;
  // Starts the call that waits; answers its result.
  std::function<long(connection&)> call;
};

class SignalForAWaitingCall : public ::testing::TestWithParam<blocked_case> {};

// The handler runs on the waiting thread, the call reports EINTR whatever
// the handler left in errno, and delivery_pending is 0 afterwards.  The
// sender, which may still be at work once the call has returned, may raise
// it once more on finding the target gone from its wait (a second look is
// harmless), so it is read only after pthread_kill has returned, and that
// one raise is allowed for.
TEST_P(SignalForAWaitingCall, HandlerRunsThereThenTheCallReportsEintr) {
  const blocked_case& bc = GetParam();
  connection c;
  outcome out;
  std::atomic<bool> kill_returned{false};
  const int runs_before = handlers.runs[SIGUSR1].load();
  pthread_t target = start_thread([&] {
    catch_usr1_and_spoil_errno();
    out.result = bc.call(c);
    out.error = errno;
    wait_until([&] { return kill_returned.load(); });
    out.delivery_pending = pthread_self()->delivery_pending.load();
  });
  ASSERT_TRUE(blocked_in(target, bc.state));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  kill_returned = true;
  join(target);
  EXPECT_EQ(out.result.load(), -1);
  EXPECT_EQ(out.error.load(), EINTR);
  EXPECT_GE(out.delivery_pending.load(), 0);
  EXPECT_LE(out.delivery_pending.load(), 1);
  EXPECT_EQ(handlers.runs[SIGUSR1].load() - runs_before, 1);
  EXPECT_EQ(handlers.last_thread[SIGUSR1].load(), target);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SignalForAWaitingCall,
    ::testing::Values(blocked_case{"recv", tarnwell::THREAD_INPUT_WAIT,
                                   [](connection& c) {
                                     char b;
                                     return recv(c.far, &b, 1, 0);
                                   }},
                      blocked_case{"read", tarnwell::THREAD_INPUT_WAIT,
                                   [](connection& c) {
                                     char b;
                                     return _read(c.far, &b, 1);
                                   }},
                      // POSIX's spelling, which tarnwell.h maps onto _read.
                      blocked_case{"posix_read", tarnwell::THREAD_INPUT_WAIT,
                                   [](connection& c) {
                                     char b;
                                     return read(c.far, &b, 1);
                                   }},
                      blocked_case{"recvfrom", tarnwell::THREAD_INPUT_WAIT,
                                   [](connection& c) {
                                     char b;
                                     return recvfrom(c.far, &b, 1, 0, nullptr, nullptr);
                                   }},
                      blocked_case{"accept", tarnwell::THREAD_INPUT_WAIT,
                                   [](connection& c) {
                                     return static_cast<long>(
                                         accept(c.listener.handle, nullptr, nullptr));
                                   }},
                      blocked_case{"send_into_a_full_buffer", tarnwell::THREAD_OUTPUT_WAIT,
                                   [](connection& c) {
                                     static char block[1 << 16];
                                     long sent;
                                     while ((sent = send(c.far, block, sizeof block, 0)) > 0) {
                                     }
                                     return sent;
                                   }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SignalForAWaitingCall, BlockedSignalEndsTheCallButStaysPending) {
  connection c;
  outcome out;
  std::atomic<tw_sigset_t> pending_after{0};
  pthread_t target = start_thread([&] {
    catch_usr1_and_spoil_errno();
    const tw_sigset_t usr1 = bit(SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, nullptr), 0);
    char byte;
    out.result = recv(c.far, &byte, 1, 0);
    out.error = errno;
    pending_after = kill_test::pending_blocked_now();
  });
  ASSERT_TRUE(blocked_in(target, tarnwell::THREAD_INPUT_WAIT));
  EXPECT_EQ(pthread_kill(target, SIGUSR1), 0);
  join(target);
  EXPECT_EQ(out.result.load(), -1);
  EXPECT_EQ(out.error.load(), EINTR);
  EXPECT_EQ(handlers.runs[SIGUSR1].load(), 0);
  EXPECT_EQ(pending_after.load(), bit(SIGUSR1));
}

// --- new handles without a table entry ----------------------------------------------

TEST(NewHandles, AcceptWithoutATableEntryClosesTheConnection) {
  loopback_listener listener;
  const int client = listener.dial();
  platform::faults::fail_next(platform::faults::fault::handle_table_entry, 1);
  EXPECT_EQ(accept(listener.handle, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EMFILE);
  char byte;
  EXPECT_EQ(recv(client, &byte, 1, 0), 0) << "the server's end is closed";
  close(client);
}

// --- the way servers use them ----------------------------------------------------------

// Request and answer of one byte between two threads, while other threads
// keep the processors busy.
TEST(UnderLoad, PingPongOverLoopbackLosesNothing) {
  constexpr int exchanges = 2000;
  connection c;
  std::atomic<bool> busy{true};
  std::vector<pthread_t> spinners;
  for (int i = 0; i < 2; ++i) {
    spinners.push_back(start_thread([&] {
      while (busy) pthread_yield();
    }));
  }
  std::atomic<int> answered{0};
  pthread_t echo = start_thread([&] {
    char byte;
    for (int i = 0; i < exchanges; ++i) {
      if (recv(c.far, &byte, 1, 0) != 1) return;
      ++byte;
      if (send(c.far, &byte, 1, 0) != 1) return;
      answered.fetch_add(1);
    }
  });
  char byte = 0;
  for (int i = 0; i < exchanges; ++i) {
    const char asked = static_cast<char>(i);
    ASSERT_EQ(send(c.near, &asked, 1, 0), 1);
    ASSERT_EQ(recv(c.near, &byte, 1, 0), 1);
    ASSERT_EQ(byte, static_cast<char>(asked + 1));
  }
  busy = false;
  join(echo);
  for (pthread_t s : spinners) join(s);
  EXPECT_EQ(answered.load(), exchanges);
}

// A pool of receivers under a storm of signals while data flows: every byte
// arrives exactly once, every handler runs on its thread, and every
// interrupted call delivered what it was interrupted for.  The machine
// stalls the sender at random, also between its look at a worker's state
// and its look at the worker's call: a worker that meanwhile took the
// signal and began another call must not see that call cut short.
TEST(UnderLoad, SignalStormOnAPoolOfReceivers) {
  constexpr int workers = 4;
  constexpr int bytes_each = 3000;
  loopback_listener listener;
  struct worker {
    int near = -1;
    pthread_t thread = nullptr;
    std::atomic<int> received{0};
    std::atomic<int> interrupted{0};
    std::atomic<int> handled{0};
  };
  static worker pool[workers];
  static thread_local worker* mine = nullptr;
  for (worker& w : pool) {
    w.near = listener.dial();
    const int far = accept(listener.handle, nullptr, nullptr);
    ASSERT_GE(far, 0);
    w.thread = start_thread([&w, far] {
      mine = &w;
      signal_action count = catching([](int) { mine->handled.fetch_add(1); });
      ASSERT_EQ(_sigaction(SIGUSR2, &count, nullptr), 0);
      char block[64];
      while (w.received.load() < bytes_each) {
        const long n = recv(far, block, sizeof block, 0);
        if (n > 0) {
          w.received.fetch_add(static_cast<int>(n));
        } else if (n == -1 && errno == EINTR) {
          w.interrupted.fetch_add(1);
        } else {
          break;
        }
      }
      close(far);
    });
  }
  std::atomic<bool> storming{true};
  pthread_t storm = start_thread([&] {
    test_support::random_stalls stalls(std::chrono::microseconds(30),
                                       std::chrono::microseconds(100));
    unsigned round = 0;
    while (storming) {
      pthread_kill(pool[round++ % workers].thread, SIGUSR2);
      // Spun, not slept: a sleep that the stalls keep interrupting is
      // restarted for ever.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  });
  for (int sent = 0; sent < bytes_each; ++sent) {
    for (worker& w : pool) ASSERT_EQ(send(w.near, "s", 1, 0), 1);
    if (sent % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (worker& w : pool) join(w.thread);
  storming = false;
  join(storm);
  int interrupted_calls = 0;
  for (worker& w : pool) {
    EXPECT_EQ(w.received.load(), bytes_each);
    EXPECT_GE(w.handled.load(), w.interrupted.load()) << "an EINTR without its handler";
    interrupted_calls += w.interrupted.load();
    close(w.near);
  }
  EXPECT_GT(interrupted_calls, 0) << "the storm never cut a call short";
}

// --- signals that race a call on its way in and out ------------------------------

// Spins for a random moment of up to about `limit` iterations, so that a
// kill lands anywhere from the first instruction of a call to its wait.
void spin_randomly(std::minstd_rand& random, unsigned limit) {
  const auto spins = static_cast<unsigned>(random() % limit);
  std::atomic<unsigned> counted{0};
  while (counted.load(std::memory_order_relaxed) < spins) {
    counted.fetch_add(1, std::memory_order_relaxed);
  }
}

// Polls without sleeping, for waits that a test makes thousands of times,
// and gives up after the usual bound.
template <typename Predicate>
bool soon(Predicate predicate) {
  const auto give_up = std::chrono::steady_clock::now() + test_support::WAIT_LIMIT;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// A receiver on a connection that never carries data, and what its handler
// and its calls saw.
struct receiver {
  connection line;
  pthread_t thread = nullptr;
  std::atomic<int> interrupted{0};
  std::atomic<int> handled{0};
  std::atomic<int> handled_elsewhere{0};
  std::atomic<int> eintr_without_handler{0};
  std::atomic<bool> lost_a_kill{false};
};
thread_local receiver* my_receiver = nullptr;

void count_on_my_receiver(int) {
  receiver* const mine = my_receiver;
  if (mine == nullptr || mine->thread != pthread_self()) {
    // Only a worker's own thread has its receiver.
    if (mine != nullptr) mine->handled_elsewhere.fetch_add(1);
    return;
  }
  mine->handled.fetch_add(1);
}

// Receives until a byte arrives: the only byte ever sent ends the loop.
void receive_until_released(receiver& r) {
  my_receiver = &r;
  signal_action count = catching(count_on_my_receiver);
  ASSERT_EQ(_sigaction(SIGUSR1, &count, nullptr), 0);
  char byte;
  for (;;) {
    const int handled_before = r.handled.load();
    const long n = recv(r.line.far, &byte, 1, 0);
    if (n != -1 || errno != EINTR) return;
    if (r.handled.load() == handled_before) r.eintr_without_handler.fetch_add(1);
    r.interrupted.fetch_add(1);
  }
}

// A kill aimed at a thread as soon as its record shows it inside recv,
// often before its C runtime call has begun to wait, and at random moments
// after: every kill must end the receive it finds with EINTR, the handler
// run in that thread.  One kill per receiver at a time, each sent once the
// last one has ended its call, so that every count is exact; a lost kill
// shows as a call that never ends, and its sender then frees the receiver
// with a byte and fails.
void kill_every_receive(bool with_suspensions) {
  constexpr int receivers = 4;
  constexpr int rounds = 3000;
  receiver pool[receivers];
  for (receiver& r : pool) {
    r.thread = start_thread([&r] { receive_until_released(r); });
  }
  std::atomic<bool> stopping{false};
  std::vector<pthread_t> senders;
  for (unsigned n = 0; n < receivers; ++n) {
    receiver& r = pool[n];
    senders.push_back(start_thread([&r, &stopping, n] {
      std::minstd_rand random(n + 1);
      for (int round = 1; round <= rounds && !stopping; ++round) {
        if (!soon([&] { return r.thread->state.load() == tarnwell::THREAD_INPUT_WAIT; })) break;
        // Every third kill as soon as the state shows, the others a little
        // later: on the way into the call, or in its wait.
        if (round % 3 != 0) spin_randomly(random, 4000);
        pthread_kill(r.thread, SIGUSR1);
        if (!soon([&] { return r.interrupted.load() == round; })) {
          r.lost_a_kill = true;
          stopping = true;
          break;
        }
      }
    }));
  }
  // Stops and restarts the receivers at random moments, in and out of
  // their calls.
  pthread_t suspender = nullptr;
  if (with_suspensions) {
    suspender = start_thread([&pool, &stopping] {
      std::minstd_rand random(99);
      for (unsigned i = 0; !stopping; ++i) {
        receiver& r = pool[i % receivers];
        pthread_suspend_np(r.thread);
        spin_randomly(random, 2000);
        pthread_resume_np(r.thread);
        spin_randomly(random, 20000);
      }
    });
  }
  for (pthread_t s : senders) join(s);
  stopping = true;
  if (suspender != nullptr) join(suspender);
  for (receiver& r : pool) {
    ASSERT_EQ(::send(r.line.near, "x", 1, 0), 1);
    join(r.thread);
    EXPECT_FALSE(r.lost_a_kill.load()) << "a kill left its receiver waiting";
    EXPECT_EQ(r.interrupted.load(), rounds);
    EXPECT_EQ(r.handled.load(), rounds);
    EXPECT_EQ(r.eintr_without_handler.load(), 0);
    EXPECT_EQ(r.handled_elsewhere.load(), 0);
  }
}

TEST(RacingTheWayIn, EveryKillEndsTheReceiveItFinds) { kill_every_receive(false); }

TEST(RacingTheWayIn, EveryKillEndsTheReceiveItFindsWhileThreadsAreSuspended) {
  kill_every_receive(true);
}

// The same race for the catcher of the C runtime's process signals, which
// runs on thread 1 itself, in whatever its call is doing when the signal
// comes: the catcher's own cancel must end the receive it interrupted.
TEST(RacingTheWayIn, EveryProcessSignalEndsTheReceiveOfThreadOne) {
  constexpr int rounds = 2000;
  receiver r;
  r.thread = pthread_self();
  ASSERT_EQ(r.thread->tid, 1u);
  pthread_t sender = start_thread([&r] {
    std::minstd_rand random(5);
    for (int round = 1; round <= rounds; ++round) {
      if (!soon([&] { return r.thread->state.load() == tarnwell::THREAD_INPUT_WAIT; })) break;
      if (round % 3 != 0) spin_randomly(random, 4000);
      // kill after tarnwell.h is the C runtime's _kill.
      kill(crt::getpid(), SIGUSR1);
      if (!soon([&] { return r.interrupted.load() == round; })) {
        r.lost_a_kill = true;
        break;
      }
    }
    EXPECT_EQ(::send(r.line.near, "x", 1, 0), 1);
  });
  // Stops thread 1 now and then, so that signals also arrive while it is
  // stopped on its way into the call, and are taken there when it runs on.
  std::atomic<bool> receiving{true};
  pthread_t suspender = start_thread([&r, &receiving] {
    std::minstd_rand random(11);
    while (receiving) {
      pthread_suspend_np(r.thread);
      spin_randomly(random, 2000);
      pthread_resume_np(r.thread);
      spin_randomly(random, 20000);
    }
  });
  receive_until_released(r);
  receiving = false;
  join(suspender);
  join(sender);
  EXPECT_FALSE(r.lost_a_kill.load()) << "a process signal left thread 1 waiting";
  EXPECT_EQ(r.interrupted.load(), rounds);
  EXPECT_EQ(r.handled.load(), rounds);
  EXPECT_EQ(r.eintr_without_handler.load(), 0);
  EXPECT_EQ(r.handled_elsewhere.load(), 0);
}

// Kills that race the end of a call that data ends: each kill either cuts
// the call short, with its handler run there, or waits for the thread's
// next safe point; it never turns up later as an EINTR of a call that no
// signal interrupted.  The thread passes a safe point between its calls,
// so that a deferred signal is taken before the next call starts.
TEST(RacingTheWayOut, AKillAtTheEndOfACallNeverInterruptsTheNext) {
  constexpr int bytes = 2000;
  receiver r;
  std::atomic<int> received{0};
  pthread_mutex_t safe_point_mutex = nullptr;
  ASSERT_EQ(pthread_mutex_init(&safe_point_mutex, nullptr), 0);
  r.thread = start_thread([&] {
    my_receiver = &r;
    signal_action count = catching(count_on_my_receiver);
    ASSERT_EQ(_sigaction(SIGUSR1, &count, nullptr), 0);
    char byte;
    while (received.load() < bytes) {
      const int handled_before = r.handled.load();
      const long n = recv(r.line.far, &byte, 1, 0);
      if (n == 1) {
        received.fetch_add(1);
      } else if (n == -1 && errno == EINTR) {
        if (r.handled.load() == handled_before) r.eintr_without_handler.fetch_add(1);
        r.interrupted.fetch_add(1);
      } else {
        return;
      }
      if (pthread_mutex_trylock(&safe_point_mutex) == 0) pthread_mutex_unlock(&safe_point_mutex);
    }
  });
  std::minstd_rand random(7);
  for (int sent = 1; sent <= bytes; ++sent) {
    ASSERT_EQ(::send(r.line.near, "x", 1, 0), 1);
    spin_randomly(random, 3000);
    pthread_kill(r.thread, SIGUSR1);
    ASSERT_TRUE(soon([&] { return received.load() >= sent; }));
  }
  join(r.thread);
  EXPECT_EQ(pthread_mutex_destroy(&safe_point_mutex), 0);
  EXPECT_EQ(received.load(), bytes);
  EXPECT_EQ(r.eintr_without_handler.load(), 0);
  EXPECT_EQ(r.handled_elsewhere.load(), 0);
}

}  // namespace
