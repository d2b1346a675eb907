// The C runtime's handle and socket calls: the handle table, transfers over
// loopback with the C runtime's error numbers, SO_CANCEL of SO32DLL and its
// races, the socket entries and the resolver.
#include "platform_support.h"

#include <platform/faults.h>
#include <platform/inspect.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform_test::eventually;

using cancel_fn = std::int32_t (*)(std::uint32_t);

// SO_CANCEL as the thread library finds it: through the module loader.
cancel_fn so_cancel() {
  os2::HMODULE module = 0;
  // The loader writes the name of the module it could not load here, and the failure message
  // prints it.
  char failure[128];
  EXPECT_EQ(os2::DosLoadModule(failure, sizeof failure, "SO32DLL", &module), os2::NO_ERROR)
      << failure;
  os2::PFN procedure = nullptr;
  // Ordinal 0 makes the loader look the procedure up by its name.
  EXPECT_EQ(os2::DosQueryProcAddr(module, 0, "SO_CANCEL", &procedure), os2::NO_ERROR);
  return reinterpret_cast<cancel_fn>(procedure);
}

// A connected loopback TCP pair, made with the host's calls.
struct tcp_pair {
  // -1 marks an end that is not open. A test that closes an end itself stores -1 there, so the
  // destructor does not close a number that may be in use again.
  int near = -1;
  int far = -1;
  tcp_pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    // The port was bound as 0, which lets the host pick a free one. Reading the address back gives
    // connect the real port.
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    near = ::socket(AF_INET, SOCK_STREAM, 0);
    // The host completes the connection in the listener's queue, so connect returns before accept
    // is called and one thread can do both.
    EXPECT_EQ(::connect(near, reinterpret_cast<sockaddr*>(&address), length), 0);
    far = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~tcp_pair() {
    if (near >= 0) ::close(near);
    if (far >= 0) ::close(far);
  }
};

// Runs body on a C runtime thread and answers its id.
struct crt_body {
  // The body and the flag are initialised before the constructor starts the thread, which reaches
  // them through a pointer to this object. It must therefore not move while the thread runs.
  std::function<void()> body;
  std::atomic<bool> done{false};
  os2::TID tid = 0;
  explicit crt_body(std::function<void()> f) : body(std::move(f)) {
    tid = platform_test::start(
        [](void* self) {
          auto* me = static_cast<crt_body*>(self);
          me->body();
          // Set as the last step, because the destructor takes it as the sign that the body no
          // longer uses what it captured.
          me->done = true;
        },
        this);
  }
  // Waits for the body, so the test's locals that it refers to must be declared before this
  // object. A body that can never return turns into a failed expectation here.
  ~crt_body() {
    EXPECT_TRUE(eventually([&] { return done.load(); }));
  }
};

// Polls until the thread has stopped in a wait. Tests call this before they act, so that the call
// under test is really waiting and not just about to start.
bool blocked_in_wait(os2::TID tid) {
  return eventually([tid] { return platform::inspect::thread_stopped(tid); });
}

// --- the handle table --------------------------------------------------------

TEST(HandleTable, EveryHandleBelowTheLimitHasOneFlagWordThatCloseClears) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // The answer is the address of the handle's flag word, and asking again must give the same
  // address, so a caller may keep the pointer.
  std::uint32_t* flags = crt::fd_init(pipe_ends[0]);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(crt::fd_init(pipe_ends[0]), flags);
  *flags = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
  EXPECT_EQ(crt::close(pipe_ends[0]), 0);
  // The word is still read through the old pointer: close clears the entry but does not take it
  // away.
  EXPECT_EQ(*flags, 0u);
  EXPECT_EQ(crt::close(pipe_ends[0]), -1);
  EXPECT_EQ(errno, crt::err::badf);
  ::close(pipe_ends[1]);

  EXPECT_EQ(crt::fd_init(-1), nullptr);
  // Valid handles run from 0 to HANDLE_LIMIT - 1, so the limit itself is already refused. The
  // number need not be open to have an entry.
  EXPECT_EQ(crt::fd_init(crt::HANDLE_LIMIT), nullptr);
  EXPECT_NE(crt::fd_init(crt::HANDLE_LIMIT - 1), nullptr);
}

TEST(HandleTable, FaultLeavesTheNextHandleWithoutAnEntry) {
  // The fault is armed for a single use: the first look-up of handle 3 fails and the second
  // succeeds.
  platform::faults::fail_next(platform::faults::fault::handle_table_entry, 1);
  EXPECT_EQ(crt::fd_init(3), nullptr);
  EXPECT_NE(crt::fd_init(3), nullptr);
}

// --- transfers -------------------------------------------------------------------

TEST(SocketCalls, TransfersCarryDataBothWays) {
  tcp_pair pair;
  // Zero-filled and longer than the four bytes received, so the text is terminated for the string
  // comparison.
  char got[8] = {};
  EXPECT_EQ(crt::send(pair.near, "ping", 4, 0), 4);
  EXPECT_EQ(crt::recv(pair.far, got, sizeof got, 0), 4);
  EXPECT_STREQ(got, "ping");

  // The six words of send-to and receive-from.
  const std::uintptr_t out[crt::TRANSFER_WORDS] = {
      static_cast<std::uintptr_t>(pair.far), reinterpret_cast<std::uintptr_t>("pong"), 4, 0, 0, 0};
  // The words are handle, buffer, length, flags, address and address length. The address may be
  // zero here because the socket is connected.
  EXPECT_EQ(crt::sendto(out), 4);
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  // Clears the earlier text, so that a transfer that wrote nothing could not pass for a good one.
  std::memset(got, 0, sizeof got);
  const std::uintptr_t in[crt::TRANSFER_WORDS] = {static_cast<std::uintptr_t>(pair.near),
                                                  reinterpret_cast<std::uintptr_t>(got),
                                                  sizeof got,
                                                  0,
                                                  reinterpret_cast<std::uintptr_t>(&from),
                                                  reinterpret_cast<std::uintptr_t>(&from_length)};
  EXPECT_EQ(crt::recvfrom(in), 4);
  EXPECT_STREQ(got, "pong");

  // read and write on a socket handle the table marks as one.
  *crt::fd_init(pair.near) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
  // The flag word was set by hand because the socket came from the host's call. It is zeroed
  // afterwards, since the pair closes with the host's close and a later handle may get the same
  // number.
  EXPECT_EQ(crt::write(pair.near, "abc", 3), 3);
  EXPECT_EQ(crt::read(pair.far, got, 3), 3);
  *crt::fd_init(pair.near) = 0;
}

TEST(SocketCalls, PipeReadWaitsForDataAndEndsAtEndOfFile) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // -2 is neither a byte count nor the error answer -1, so it stands for a call that has not
  // returned yet.
  std::atomic<long> first{-2}, second{-2};
  char got[4] = {};
  crt_body reader([&] {
    first = crt::read(ends[0], got, sizeof got);
    second = crt::read(ends[0], got, sizeof got);
  });
  ASSERT_TRUE(blocked_in_wait(reader.tid));
  // Two bytes into a buffer of four: the read must answer 2 at once and not wait for the rest.
  EXPECT_EQ(crt::write(ends[1], "xy", 2), 2);
  ASSERT_TRUE(eventually([&] { return first.load() != -2; }));
  EXPECT_EQ(first.load(), 2);
  ::close(ends[1]);
  // With the only write end closed no data can come any more, so the second read ends with 0
  // instead of waiting.
  ASSERT_TRUE(eventually([&] { return second.load() != -2; }));
  EXPECT_EQ(second.load(), 0);
  ::close(ends[0]);
}

struct refusal_case {
  const char* name;
  std::function<long()> call;
  int error;
};

// The host refuses; the caller gets the C runtime's number, never a crash.
TEST(SocketCalls, RefusalsAnswerTheCRuntimesErrorNumbers) {
  tcp_pair pair;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A duplicate that is closed at once gives a number that is not open, while the pair stays
  // connected.
  int closed = ::dup(pair.near);
  ::close(closed);
  const refusal_case cases[] = {
      {"closed handle", [&] { return crt::recv(closed, nullptr, 0, 0); }, crt::err::badf},
      {"closed read",
       [&] {
         char c;
         return crt::read(closed, &c, 1);
       },
       crt::err::badf},
      {"null buffer",
       [&] {
         ::send(pair.far, "z", 1, 0);
         // The byte sent first makes the receive ready. Without it the call would wait for data
         // and never get as far as the null buffer.
         return crt::recv(pair.near, nullptr, 1, 0);
       },
       crt::err::fault},
      {"not a socket",
       [&] {
         char c;
         return crt::recv(ends[0], &c, 1, 0);
       },
       crt::err::notsock},
      {"negative length",
       [&] { return crt::send(pair.near, "z", static_cast<std::size_t>(-1), 0); }, crt::err::inval},
      {"negative read length",
       [&] {
         char c;
         // The -4 becomes a huge unsigned length. It has to be refused before the read starts, as
         // the pipe is empty and a real read would wait.
         return crt::read(ends[0], &c, static_cast<std::size_t>(-4));
       },
       crt::err::inval},
  };
  for (const refusal_case& c : cases) {
    // Cleared before each case, so that an equal number left by the previous case cannot hide a
    // missing one.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(SocketCalls, ResetConnectionIsTheCallsError) {
  tcp_pair pair;
  // Lingering switched on with a time of zero makes close abort the connection with a reset
  // instead of an orderly end.
  const linger abort_at_close{1, 0};
  ASSERT_EQ(setsockopt(pair.far, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close), 0);
  ::close(pair.far);
  // Keeps the destructor from closing the same number a second time.
  pair.far = -1;
  char got[4];
  EXPECT_EQ(crt::recv(pair.near, got, sizeof got, 0), -1);
  EXPECT_EQ(errno, crt::err::connreset);
  // No SIGPIPE for a send on the broken connection: an error, as well.
  EXPECT_EQ(crt::send(pair.near, "z", 1, 0), -1);
  // The receive above already took the reset error from the socket, so the send finds a connection
  // that is simply broken and reports pipe.
  EXPECT_EQ(errno, crt::err::pipe);
}

TEST(SocketCalls, HandleMadeNonBlockingAnswersAgainInsteadOfWaiting) {
  tcp_pair pair;
  // The present flags are read first and kept, so only the non-blocking bit is added.
  ASSERT_EQ(fcntl(pair.near, F_SETFL, fcntl(pair.near, F_GETFL) | O_NONBLOCK), 0);
  char got[4];
  EXPECT_EQ(crt::recv(pair.near, got, sizeof got, 0), -1);
  EXPECT_EQ(errno, crt::err::again);
  // This end is still a blocking handle; here the flag of the single call is what forbids the
  // wait.
  EXPECT_EQ(crt::recv(pair.far, got, sizeof got, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, crt::err::again);
}

TEST(SocketCalls, AcceptAndConnectOverLoopback) {
  const int listener = crt::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::uint32_t length = sizeof address;
  ASSERT_EQ(crt::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(crt::listen(listener, 4), 0);
  // Replaces the zero port with the one the host chose, which both connects below need.
  ASSERT_EQ(crt::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<int> accepted{-2};
  crt_body acceptor([&] { accepted = crt::accept(listener, nullptr, nullptr); });
  // The acceptor must already be waiting, so that the connection has to wake it.
  ASSERT_TRUE(blocked_in_wait(acceptor.tid));
  const int client = crt::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(crt::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  // Connect must hand the handle back in blocking mode, whatever mode it used for its own wait.
  EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0) << "connect left its mode behind";
  ASSERT_TRUE(eventually([&] { return accepted.load() != -2; }));
  EXPECT_GE(accepted.load(), 0);
  sockaddr_in peer{};
  std::uint32_t peer_length = sizeof peer;
  EXPECT_EQ(crt::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peer_length), 0);
  // The client's peer is the listener's address, so the ports must agree; both are in network byte
  // order and need no conversion.
  EXPECT_EQ(peer.sin_port, address.sin_port);
  crt::close(accepted.load());
  crt::close(client);

  // A refused connection is the call's error.
  const int unreachable = crt::socket(AF_INET, SOCK_STREAM, 0);
  // Once the listener is closed nobody listens on that port, and the saved address leads to a
  // refused connection.
  crt::close(listener);
  EXPECT_EQ(crt::connect(unreachable, reinterpret_cast<sockaddr*>(&address), length), -1);
  EXPECT_EQ(errno, crt::err::connrefused);
  crt::close(unreachable);
}

TEST(SocketCalls, ImportTakesSocketsOnly) {
  tcp_pair pair;
  // A socket keeps its number: the import answers the very handle it was given.
  EXPECT_EQ(crt::impsockhandle(pair.near, 0), pair.near);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(crt::impsockhandle(ends[0], 0), -1);
  EXPECT_EQ(errno, crt::err::notsock);
  ::close(ends[0]);
  ::close(ends[1]);
  // The same number as above, now closed: a handle that is not open is told apart from one that is
  // open but no socket.
  EXPECT_EQ(crt::impsockhandle(ends[0], 0), -1);
  EXPECT_EQ(errno, crt::err::badf);
  // The socket is good, so the non-zero second argument alone causes the refusal.
  EXPECT_EQ(crt::impsockhandle(pair.near, 1), -1);
  EXPECT_EQ(errno, crt::err::inval);
}

// --- SO_CANCEL -----------------------------------------------------------------------

TEST(SoCancel, NothingWaitingAnswersNonZero) {
  tcp_pair pair;
  EXPECT_NE(so_cancel()(static_cast<std::uint32_t>(pair.near)), 0);
  // A number that no call here is waiting on gets the same kind of answer as an idle socket.
  EXPECT_NE(so_cancel()(12345), 0);
}

struct cancel_case {
  const char* name;
  std::function<long(tcp_pair&)> call;
};

// A call that waits ends with EINTR and moves no data: what comes later
// is there for the next call.
TEST(SoCancel, WaitingCallEndsWithEintrAndTransfersNothing) {
  const cancel_case cases[] = {
      {"recv",
       [](tcp_pair& p) {
         char c;
         return crt::recv(p.near, &c, 1, 0);
       }},
      {"read",
       [](tcp_pair& p) {
         *crt::fd_init(p.near) = crt::HANDLE_FLAG_SOCKET | crt::HANDLE_ACCESS_READ_WRITE;
         char c;
         return crt::read(p.near, &c, 1);
       }},
      {"send into a full buffer",
       [](tcp_pair& p) {
         // Filled without waiting first, so that the blocking send has
         // queued nothing when the cancel comes; with the host's own call,
         // so that the cancel cannot meet one of the filling calls.
         static char block[1 << 16];
         // Halving the size from 65536 down to 1 fills what the larger blocks left over. The loop
         // ends when not even one byte fits, so the one-byte send below has to wait.
         for (std::size_t size = sizeof block; size != 0; size /= 2) {
           while (::send(p.near, block, size, MSG_DONTWAIT) > 0) {
           }
         }
         return crt::send(p.near, block, 1, 0);
       }},
  };
  for (const cancel_case& c : cases) {
    tcp_pair pair;
    std::atomic<long> result{-2};
    std::atomic<int> error{0};
    crt_body caller([&] {
      result = c.call(pair);
      error = errno;
    });
    // A cancel that comes before the call waits would find nothing and answer non-zero, so the
    // test holds back until the thread has stopped.
    ASSERT_TRUE(blocked_in_wait(caller.tid)) << c.name;
    EXPECT_EQ(so_cancel()(static_cast<std::uint32_t>(pair.near)), 0) << c.name;
    ASSERT_TRUE(eventually([&] { return result.load() != -2; })) << c.name;
    EXPECT_EQ(result.load(), -1) << c.name;
    EXPECT_EQ(error.load(), crt::err::intr) << c.name;
    // Nothing waits on the handle any more, so a further cancel must find no call.
    EXPECT_NE(so_cancel()(static_cast<std::uint32_t>(pair.near)), 0)
        << "after the call: " << c.name;
    *crt::fd_init(pair.near) = 0;
  }
}

TEST(SoCancel, WaitingAcceptIsCancelledToo) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays zero and is never read back, because no client connects: only the cancel can
  // end the accept.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::atomic<int> result{-2}, error{0};
  crt_body acceptor([&] {
    result = crt::accept(listener, nullptr, nullptr);
    error = errno;
  });
  ASSERT_TRUE(blocked_in_wait(acceptor.tid));
  // The listening handle is the one to cancel, as that is what accept waits on.
  EXPECT_EQ(so_cancel()(static_cast<std::uint32_t>(listener)), 0);
  ASSERT_TRUE(eventually([&] { return result.load() != -2; }));
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(error.load(), crt::err::intr);
  ::close(listener);
}

// The race: cancels aimed at receivers that go in and out of recv while
// data flows.  A cancel answered 0 always ends the call it found, with
// EINTR or, when the data came at that moment, with the data (none lost);
// no call ends with EINTR that no cancel was aimed at (none stray, and a
// bystander on another handle never sees one); no byte is lost to a
// cancelled call.
TEST(SoCancel, StormOfCancelsAtCallsComingAndGoing) {
  constexpr int receivers = 3;
  constexpr int rounds = 3000;
  const cancel_fn cancel = so_cancel();
  // The atomics are shared between a receiver and the main thread. The three plain counters belong
  // to the main thread alone.
  struct receiver_state {
    tcp_pair pair;
    std::atomic<long> bytes{0};
    std::atomic<long> interrupted{0};
    std::atomic<long> returns{0};
    std::atomic<bool> stop{false};
    long sent = 0;
    long answered_zero = 0;
    long cancels = 0;
  };
  // Held by pointer because the atomics cannot be moved and the receiver threads keep the address
  // of their state.
  std::vector<std::unique_ptr<receiver_state>> states;
  for (int i = 0; i < receivers; ++i) states.push_back(std::make_unique<receiver_state>());
  std::vector<std::unique_ptr<crt_body>> bodies;
  for (auto& s : states) {
    receiver_state* me = s.get();
    bodies.push_back(std::make_unique<crt_body>([me] {
      char got[16];
      while (!me->stop.load()) {
        const long n = crt::recv(me->pair.far, got, sizeof got, 0);
        // Every return is counted before its kind is looked at, so data, an interruption and the
        // end of the stream all count as an ended call.
        me->returns.fetch_add(1);
        if (n > 0)
          me->bytes.fetch_add(n);
        else if (n == -1 && errno == crt::err::intr)
          me->interrupted.fetch_add(1);
        else
          break;
      }
    }));
  }
  tcp_pair bystander_pair;
  std::atomic<long> bystander_result{-2};
  crt_body bystander([&] {
    char c;
    bystander_result = crt::recv(bystander_pair.far, &c, 1, 0);
  });

  // The fixed seed repeats the same sequence of choices in every run; the timing between the
  // threads still varies.
  std::mt19937 random(12345);
  long lost = 0;
  for (int round = 0; round < rounds; ++round) {
    receiver_state& s = *states[random() % static_cast<unsigned>(receivers)];
    const auto choice = static_cast<unsigned>(random() % 3);
    // Choice 0 only sends, 1 only cancels, and 2 sends and then cancels, which makes the data and
    // the cancel compete for the same call.
    if (choice != 1) {
      ASSERT_EQ(::send(s.pair.near, "d", 1, 0), 1);
      ++s.sent;
    }
    if (choice != 0) {
      // A random delay moves the cancel to different points of the receiver's loop. The empty asm
      // statement keeps the compiler from removing the loop.
      for (auto spin = static_cast<unsigned>(random() % 2000); spin != 0; --spin) asm volatile("");
      ++s.cancels;
      // Read before the cancel. Taken afterwards, it could already include the return that the
      // cancel caused, and the wait below would look for one more.
      const long before = s.returns.load();
      if (cancel(static_cast<std::uint32_t>(s.pair.far)) == 0) {
        ++s.answered_zero;
        // An answer of 0 promises that the call found will end. If no further return shows up in
        // time, the cancel counts as lost.
        if (!eventually([&] { return s.returns.load() > before; })) ++lost;
      }
    }
    if (round % 64 == 0) std::this_thread::yield();
  }
  EXPECT_EQ(lost, 0) << "a cancel answered 0 and the call it found went on waiting";
  for (auto& s : states) {
    // Sent bytes may still be on their way, so the sum is given time to catch up before a byte
    // counts as lost.
    EXPECT_TRUE(eventually([&] { return s->bytes.load() == s->sent; }))
        << "data lost: " << s->bytes.load() << " of " << s->sent;
    // An upper bound only, because a cancel may find no call, or may meet one that ends with its
    // data.
    EXPECT_LE(s->interrupted.load(), s->cancels) << "a call ended with EINTR unasked";
    EXPECT_GT(s->answered_zero, 0) << "the storm never met a waiting call";
    s->stop = true;
    ::shutdown(s->pair.near, SHUT_WR);
  }
  // Destroying the bodies waits for the receivers. The flag and the shutdown come first: the
  // closed stream wakes a receiver that is waiting, and the flag stops one that is between calls.
  bodies.clear();
  // Still -2, so the bystander's receive has not returned. The byte sent afterwards lets it
  // finish, which its destructor waits for.
  EXPECT_EQ(bystander_result.load(), -2) << "the bystander's call was cut short";
  ::send(bystander_pair.near, "b", 1, 0);
}

// --- the resolver ----------------------------------------------------------------

// A label longer than 63 characters: the host resolver refuses the name
// before it asks anybody.
const std::string refused_name = std::string(70, 'a') + ".invalid";

TEST(Resolver, LocalhostIsFoundAndARefusedNameGivesAResolverCode) {
  hostent* found = nullptr;
  ASSERT_EQ(crt::gethostbyname("localhost", &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->h_addrtype, AF_INET);

  found = nullptr;
  EXPECT_NE(crt::gethostbyname(refused_name.c_str(), &found), 0);
  // The resolver's codes are delivered through errno, and any of them from host_not_found to
  // no_data is accepted, since the choice is the host's.
  EXPECT_GE(errno, crt::resolver::host_not_found);
  EXPECT_LE(errno, crt::resolver::no_data);
  // A null name is answered as a name that was not found, and the call returns in the normal way.
  EXPECT_NE(crt::gethostbyname(nullptr, &found), 0);
  EXPECT_EQ(errno, crt::resolver::host_not_found);

  // The look-up takes the address as four raw bytes in network order, hence the conversion.
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(crt::gethostbyaddr(&loopback, sizeof loopback, AF_INET, &found), 0);
}

TEST(Resolver, InjectedFailureCarriesItsErrnoOnce) {
  // The number given here must come back unchanged in errno. The fault serves one look-up, so the
  // same name is found again right after it.
  platform::faults::fail_next_host_lookup(7);
  hostent* found = nullptr;
  EXPECT_NE(crt::gethostbyname("localhost", &found), 0);
  EXPECT_EQ(errno, 7);
  EXPECT_EQ(crt::gethostbyname("localhost", &found), 0);
}

TEST(Resolver, OtherLookupsFindTheHostsFilesOrReportNothing) {
  protoent* protocol = nullptr;
  ASSERT_EQ(crt::getprotobyname("tcp", &protocol), 0);
  EXPECT_EQ(protocol->p_proto, IPPROTO_TCP);
  EXPECT_EQ(crt::getprotobynumber(IPPROTO_UDP, &protocol), 0);
  EXPECT_NE(crt::getprotobyname("no-such-protocol", &protocol), 0);
  servent* service = nullptr;
  EXPECT_NE(crt::getservbyname("no-such-service", "tcp", &service), 0);
  // A null name counts as a service that does not exist.
  EXPECT_NE(crt::getservbyname(nullptr, "tcp", &service), 0);
}

// Each thread has its own answers, kept from the heap on its first look-up
// and not in the platform's static TLS, which the host would copy onto the
// stack of every new thread.
TEST(Resolver, AnswersAreEachThreadsOwnAndNotInStaticTls) {
  protoent* mine = nullptr;
  ASSERT_EQ(crt::getprotobyname("tcp", &mine), 0);
  protoent* theirs = nullptr;
  // Joined at once, so the other look-up is complete before the answers are compared.
  std::thread([&] { EXPECT_EQ(crt::getprotobyname("udp", &theirs), 0); }).join();
  ASSERT_NE(theirs, nullptr);
  // Only the two addresses are compared. The other thread has ended, so what its pointer refers to
  // must not be read.
  EXPECT_NE(theirs, mine);
  // The first answer must still be tcp, although udp was looked up after it on the other thread.
  EXPECT_EQ(mine->p_proto, IPPROTO_TCP);
  EXPECT_STREQ(mine->p_name, "tcp");

  constexpr std::size_t SMALL_TLS = 4096;
  // Starts one above the limit, so the test fails if the platform library is never found among the
  // loaded modules.
  std::size_t platform_tls = SMALL_TLS + 1;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* result) {
        // Returning 0 makes the walk go on to the next module.
        if (std::strstr(info->dlpi_name, "libtarnwell_platform") == nullptr) return 0;
        *static_cast<std::size_t*>(result) = 0;
        // The result was set to 0 first, so a library without a TLS segment passes. Otherwise the
        // size in memory is taken, which includes the zero-initialised part that the file does not
        // store.
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) {
            *static_cast<std::size_t*>(result) = info->dlpi_phdr[i].p_memsz;
          }
        }
        // A non-zero answer ends the walk, since the library has been found.
        return 1;
      },
      &platform_tls);
  EXPECT_LE(platform_tls, SMALL_TLS);
}

}  // namespace
