// The handle and socket calls as servers use them: a pool of threads on one
// listener, a reader and a writer on one socket, a shutdown signal that
// lands while a thread runs its own code on its way into a call, big sends
// to a slow reader, and handles that are bad or the wrong way round.
// Every wait is bounded: a call that a signal cannot end fails the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <platform/inspect.h>

#include <tarnwell.h>

#include "../signal/test_kill_support.h"
#include "loopback.h"

namespace {

using kill_test::catching;
using kill_test::join;
using kill_test::start_thread;
using kill_test::wait_for_state;
using kill_test::wait_until;
using loopback::connection;
using loopback::loopback_listener;

// The calls a shutdown signal must end, counted per thread.
thread_local std::atomic<int>* my_handled = nullptr;
void count_handled(int) {
  if (my_handled != nullptr) my_handled->fetch_add(1);
}
void catch_usr1_counting(std::atomic<int>* handled) {
  my_handled = handled;
  signal_action count = catching(count_handled);
  ASSERT_EQ(_sigaction(SIGUSR1, &count, nullptr), 0);
}

// Blocked in the call and waiting in the host (not just on its way in).
bool waiting_in(pthread_t thread, std::uint32_t state) {
  return wait_for_state(thread, state) &&
         wait_until([&] { return platform::inspect::thread_stopped(thread->tid); });
}

// --- a pool of acceptors on one listener -----------------------------------------

// Four threads wait in accept on one listener and take connections as they
// come; the threads that lose each race go back to waiting.  Every round
// ends with a shutdown signal for each of them, which must end its accept
// and no other thread's.
TEST(AcceptPool, EveryAcceptorEndsOnItsOwnSignalAfterRacesForConnections) {
  constexpr int acceptors = 4;
  constexpr int rounds = 12;
  constexpr int connections_each_round = 6;
  for (int round = 0; round < rounds; ++round) {
    loopback_listener listener;
    struct acceptor {
      pthread_t thread = nullptr;
      std::atomic<int> handled{0};
      std::atomic<bool> ended_by_signal{false};
    };
    acceptor pool[acceptors];
    std::atomic<int> accepted{0};
    for (acceptor& a : pool) {
      a.thread = start_thread([&a, &listener, &accepted] {
        catch_usr1_counting(&a.handled);
        for (;;) {
          const int handle = accept(listener.handle, nullptr, nullptr);
          if (handle >= 0) {
            close(handle);
            accepted.fetch_add(1);
          } else {
            a.ended_by_signal = errno == EINTR;
            return;
          }
        }
      });
    }
    std::vector<int> clients;
    for (int i = 0; i < connections_each_round; ++i) clients.push_back(listener.dial());
    ASSERT_TRUE(wait_until([&] { return accepted.load() == connections_each_round; }));
    for (acceptor& a : pool) ASSERT_TRUE(waiting_in(a.thread, tarnwell::THREAD_INPUT_WAIT));

    // One signal ends one acceptor; the others go on waiting.
    ASSERT_EQ(pthread_kill(pool[0].thread, SIGUSR1), 0);
    join(pool[0].thread);
    EXPECT_TRUE(pool[0].ended_by_signal.load());
    for (int i = 1; i < acceptors; ++i) {
      EXPECT_EQ(pool[i].thread->state.load(), tarnwell::THREAD_INPUT_WAIT)
          << "acceptor " << i << " was cut short by another thread's signal";
    }
    for (int i = 1; i < acceptors; ++i) ASSERT_EQ(pthread_kill(pool[i].thread, SIGUSR1), 0);
    for (acceptor& a : pool) {
      if (a.thread != pool[0].thread) join(a.thread);
      EXPECT_TRUE(a.ended_by_signal.load());
      EXPECT_EQ(a.handled.load(), 1);
    }
    for (int client : clients) close(client);
  }
}

// --- a signal that comes while the thread runs its own code ----------------------

// How one kind of call is made on a line that never has anything for it.
struct waiting_call {
  const char* name;
  std::uint32_t state;
  std::function<long(connection&)> call;
};

// Fills a socket's way to a peer that never reads, without waiting, so
// that one more byte has to wait.  Loopback moves queued data on to the
// peer for a moment after a send, so the filling goes on until a pause
// leaves no room.
void fill_send_buffer(int handle) {
  static char block[1 << 16];
  for (bool took_more = true; took_more;) {
    took_more = false;
    for (std::size_t size = sizeof block; size != 0; size /= 2) {
      while (send(handle, block, size, MSG_DONTWAIT) > 0) took_more = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<waiting_call> waiting_calls() {
  return {
      {"recv", tarnwell::THREAD_INPUT_WAIT,
       [](connection& c) {
         char byte;
         return recv(c.far, &byte, 1, 0);
       }},
      {"_read", tarnwell::THREAD_INPUT_WAIT,
       [](connection& c) {
         char byte;
         return _read(c.far, &byte, 1);
       }},
      {"accept", tarnwell::THREAD_INPUT_WAIT,
       [](connection& c) -> long { return accept(c.listener.handle, nullptr, nullptr); }},
      // A block bigger than any socket buffer: should the filling have left
      // room, one call queues what fits and the next has to wait.
      {"send", tarnwell::THREAD_OUTPUT_WAIT,
       [](connection& c) {
         static std::vector<char> block(4 << 20);
         return send(c.far, block.data(), block.size(), 0);
       }},
  };
}

// The thread runs its own code until the kill has been sent, then spins a
// moment more and enters the call; every fourth round it does not wait for
// the kill, which then races its way into the call.  Every kill must end a call with EINTR, its
// handler run there: the call it lands before, or, should that one complete at once (a byte of room
// can open up on a line that nobody reads), the next.
TEST(SignalOnTheWayIn, EndsTheCallTheThreadIsAboutToMake) {
  constexpr int rounds = 150;
  for (const waiting_call& kind : waiting_calls()) {
    connection line;
    if (kind.state == tarnwell::THREAD_OUTPUT_WAIT) fill_send_buffer(line.far);
    std::atomic<int> handled{0};
    std::atomic<int> spinning{0};
    std::atomic<int> killed{0};
    std::atomic<int> interrupted{0};
    std::atomic<int> failed{0};
    pthread_t caller = start_thread([&] {
      catch_usr1_counting(&handled);
      std::minstd_rand random(3);
      for (int round = 1; round <= rounds; ++round) {
        spinning = round;
        if (round % 4 != 0) {
          while (killed.load() != round) {
          }
        }
        const auto spins = random() % 20000;
        for (std::atomic<unsigned> n{0}; n.load(std::memory_order_relaxed) < spins;) {
          n.fetch_add(1, std::memory_order_relaxed);
        }
        long result = 0;
        while ((result = kind.call(line)) >= 0) {
        }
        if (errno != EINTR) {
          failed = errno;
          return;
        }
        interrupted.fetch_add(1);
      }
    });
    for (int round = 1; round <= rounds; ++round) {
      ASSERT_TRUE(wait_until([&] { return spinning.load() == round; })) << kind.name;
      ASSERT_EQ(pthread_kill(caller, SIGUSR1), 0);
      killed = round;
      ASSERT_TRUE(wait_until([&] { return interrupted.load() >= round || failed.load() != 0; }))
          << kind.name << ": the call went on waiting after round " << round << "'s signal";
      ASSERT_EQ(failed.load(), 0) << kind.name;
    }
    join(caller);
    EXPECT_EQ(interrupted.load(), rounds) << kind.name;
    EXPECT_EQ(handled.load(), rounds) << kind.name;
  }
}

// A call that can complete at once completes, though a signal is pending:
// the signal waits for the next safe point.
TEST(SignalOnTheWayIn, ACallThatCanCompleteAtOnceKeepsItsResult) {
  connection line;
  ASSERT_EQ(send(line.near, "ab", 2, 0), 2);
  std::atomic<int> handled{0};
  std::atomic<bool> signalled{false};
  std::atomic<long> received{-2};
  std::atomic<int> handled_in_call{-1};
  std::atomic<bool> ready{false};
  pthread_t caller = start_thread([&] {
    catch_usr1_counting(&handled);
    ready = true;
    while (!signalled.load()) {
    }
    char bytes[2];
    received = recv(line.far, bytes, sizeof bytes, 0);
    handled_in_call = handled.load();
    pthread_yield();  // a safe point
  });
  ASSERT_TRUE(wait_until([&] { return ready.load(); }));
  ASSERT_EQ(pthread_kill(caller, SIGUSR1), 0);
  signalled = true;
  join(caller);
  EXPECT_EQ(received.load(), 2);
  EXPECT_EQ(handled_in_call.load(), 0) << "delivered inside a call that did not wait";
  EXPECT_EQ(handled.load(), 1) << "not delivered at the next safe point";
}

// --- a reader and a writer on one socket ------------------------------------------

// The reader waits for data, the writer for room, both on the same socket.
// A signal for the reader ends the reader's call alone: the writer's send
// goes on and, once the peer drains, queues every byte.
TEST(OneSocketTwoThreads, TheReadersSignalLeavesTheWriterAlone) {
  constexpr int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    connection line;
    fill_send_buffer(line.far);
    std::atomic<int> reader_handled{0};
    std::atomic<int> writer_handled{0};
    std::atomic<long> read_result{-2};
    std::atomic<long> write_result{-2};
    std::atomic<int> read_error{0};
    // More than any socket buffer holds, so the send must wait for room.
    constexpr std::size_t block = 8 << 20;
    static std::vector<char> data(block);
    pthread_t reader = start_thread([&] {
      catch_usr1_counting(&reader_handled);
      char byte;
      read_result = recv(line.far, &byte, 1, 0);
      read_error = errno;
    });
    pthread_t writer = start_thread([&] {
      catch_usr1_counting(&writer_handled);
      write_result = send(line.far, data.data(), block, 0);
    });
    ASSERT_TRUE(waiting_in(reader, tarnwell::THREAD_INPUT_WAIT));
    ASSERT_TRUE(waiting_in(writer, tarnwell::THREAD_OUTPUT_WAIT));
    ASSERT_EQ(pthread_kill(reader, SIGUSR1), 0);
    join(reader);
    EXPECT_EQ(read_result.load(), -1);
    EXPECT_EQ(read_error.load(), EINTR);
    EXPECT_EQ(reader_handled.load(), 1);
    EXPECT_EQ(write_result.load(), -2) << "the writer's send was cut by the reader's signal";
    // Drain the peer's side until the writer is done.
    const int peer = line.near;
    fcntl(peer, F_SETFL, O_NONBLOCK);
    char sink[1 << 16];
    ASSERT_TRUE(wait_until([&] {
      while (::recv(peer, sink, sizeof sink, 0) > 0) {
      }
      return write_result.load() != -2;
    }));
    join(writer);
    EXPECT_EQ(write_result.load(), static_cast<long>(block));
    EXPECT_EQ(writer_handled.load(), 0);
  }
}

// --- sends that are bigger than the socket's buffers ------------------------------

// The peer reads slowly, in small pieces, and checks every byte.
struct slow_reader {
  std::atomic<long> received{0};
  std::atomic<bool> order_broken{false};
  std::thread thread;
  explicit slow_reader(int handle) {
    thread = std::thread([this, handle] {
      char piece[8192];
      long at = 0;
      for (;;) {
        const ssize_t n = ::recv(handle, piece, sizeof piece, 0);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          if (piece[i] != static_cast<char>((at + i) % 251)) order_broken = true;
        }
        at += n;
        received = at;
        if (at % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
  }
  ~slow_reader() { thread.join(); }
};

std::vector<char> patterned(std::size_t size) {
  std::vector<char> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
  return data;
}

// A blocking send returns once everything is queued: no short count on a
// blocking socket unless a signal ends the call.
TEST(BlockingSend, QueuesEverythingBeforeItReturns) {
  constexpr std::size_t size = 16 << 20;
  const std::vector<char> data = patterned(size);
  connection line;
  long sent = -2;
  {
    slow_reader peer(line.near);
    sent = send(line.far, data.data(), size, 0);
    ::shutdown(line.far, SHUT_WR);
    ASSERT_TRUE(wait_until([&] { return peer.received.load() == static_cast<long>(size); }));
    EXPECT_FALSE(peer.order_broken.load());
  }
  EXPECT_EQ(sent, static_cast<long>(size));
}

// Cut short by a signal, a send that queued part of its data answers how
// much: exactly what the peer then receives.  Having moved data, it keeps
// its result, and the handler runs at the next safe point.
TEST(BlockingSend, CutBySignalAnswersTheCountSoFar) {
  constexpr std::size_t size = 64 << 20;
  const std::vector<char> data = patterned(size);
  connection line;
  std::atomic<int> handled{0};
  std::atomic<long> sent{-2};
  pthread_t sender = start_thread([&] {
    catch_usr1_counting(&handled);
    sent = send(line.far, data.data(), size, 0);
    pthread_yield();
  });
  {
    slow_reader peer(line.near);
    ASSERT_TRUE(wait_until([&] { return peer.received.load() > (1 << 20); }));
    ASSERT_EQ(pthread_kill(sender, SIGUSR1), 0);
    join(sender);
    ::shutdown(line.far, SHUT_WR);
    ASSERT_GT(sent.load(), 0);
    ASSERT_TRUE(wait_until([&] { return peer.received.load() == sent.load(); }));
    EXPECT_FALSE(peer.order_broken.load());
  }
  EXPECT_LT(sent.load(), static_cast<long>(size));
  EXPECT_EQ(handled.load(), 1);
}

// A non-blocking socket keeps its short counts.
TEST(BlockingSend, NonBlockingSocketAnswersWhatFitsAtOnce) {
  connection line;
  ASSERT_EQ(fcntl(line.far, F_SETFL, fcntl(line.far, F_GETFL) | O_NONBLOCK), 0);
  const std::vector<char> data = patterned(16 << 20);
  const long sent = send(line.far, data.data(), data.size(), 0);
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<long>(data.size()));
}

// --- handles that cannot work answer at once ---------------------------------------

// Each call runs on a thread of its own, so that one that waits fails the
// test instead of hanging it.
struct bad_case {
  const char* name;
  std::function<long()> call;
  long result;
  int error;  // when the result is -1
};

TEST(BadHandles, AnswerAtOnceWhatTheHostAnswers) {
  connection line;
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(udp, 0);
  char byte = 0;
  const bad_case cases[] = {
      {"_read(-1)", [&] { return _read(-1, &byte, 1); }, -1, EBADF},
      {"_write(-1)", [&] { return _write(-1, &byte, 1); }, -1, EBADF},
      {"accept(-1)", [&]() -> long { return accept(-1, nullptr, nullptr); }, -1, EBADF},
      {"accept on a connected socket", [&]() -> long { return accept(line.far, nullptr, nullptr); },
       -1, EINVAL},
      {"accept on a UDP socket", [&]() -> long { return accept(udp, nullptr, nullptr); }, -1,
       EOPNOTSUPP},
      {"_read on a pipe's write end", [&] { return _read(pipe_ends[1], &byte, 1); }, -1, EBADF},
      {"_write on a pipe's read end", [&] { return _write(pipe_ends[0], &byte, 1); }, -1, EBADF},
      {"_read of length 0 on an idle socket", [&] { return _read(line.far, &byte, 0); }, 0, 0},
  };
  for (const bad_case& c : cases) {
    std::atomic<long> result{-2};
    std::atomic<int> error{0};
    pthread_t caller = start_thread([&] {
      result = c.call();
      error = errno;
    });
    ASSERT_TRUE(wait_until([&] { return result.load() != -2; })) << c.name << " waits";
    join(caller);
    EXPECT_EQ(result.load(), c.result) << c.name;
    if (c.result == -1) {
      EXPECT_EQ(error.load(), c.error) << c.name;
    }
  }
  close(udp);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// A pipe whose reader has gone: EPIPE, with SIGPIPE ignored as servers do.
TEST(BadHandles, WriteToAPipeWithoutReaderIsEpipe) {
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  char byte = 0;
  EXPECT_EQ(_write(pipe_ends[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(pipe_ends[1]);
}

}  // namespace

namespace {

// --- one signal sent twice at once ------------------------------------------------

// Two senders send the same signal at the same moment: the two merge into
// one pending signal, which ends one receive.  The second sender must not
// cut the receive that the thread starts after taking the signal: that
// call would end with EINTR and nothing to deliver.
TEST(MergedSignals, TwoSendersOfOneSignalNeverCutAWaitWithNothingToDeliver) {
  constexpr int rounds = 400;
  connection line;
  std::atomic<int> handled{0};
  std::atomic<int> interrupted{0};
  std::atomic<int> eintr_without_handler{0};
  std::atomic<bool> done{false};
  pthread_t receiver = start_thread([&] {
    catch_usr1_counting(&handled);
    char byte;
    while (!done.load()) {
      const int before = handled.load();
      const long n = recv(line.far, &byte, 1, 0);
      if (n != -1 || errno != EINTR) return;
      interrupted.fetch_add(1);
      if (handled.load() == before) eintr_without_handler.fetch_add(1);
    }
  });
  std::atomic<int> go{0};
  std::atomic<int> sent{0};
  auto sender = [&] {
    for (int round = 1; round <= rounds; ++round) {
      while (go.load() < round) {
      }
      pthread_kill(receiver, SIGUSR1);
      sent.fetch_add(1);
    }
  };
  pthread_t first = start_thread(sender);
  pthread_t second = start_thread(sender);
  for (int round = 1; round <= rounds; ++round) {
    ASSERT_TRUE(waiting_in(receiver, tarnwell::THREAD_INPUT_WAIT));
    const int handled_before = handled.load();
    go = round;
    ASSERT_TRUE(wait_until([&] { return sent.load() == 2 * round; }));
    ASSERT_TRUE(wait_until([&] { return handled.load() > handled_before; }));
  }
  join(first);
  join(second);
  // Let the receiver show any call cut short with nothing to deliver.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  ASSERT_EQ(::send(line.near, "x", 1, 0), 1);
  join(receiver);
  EXPECT_EQ(eintr_without_handler.load(), 0);
  // A second signal that came after the first was taken is a signal of its
  // own: it may end the last receive, or wait for the thread's exit.
  EXPECT_LE(interrupted.load(), handled.load());
}

}  // namespace
