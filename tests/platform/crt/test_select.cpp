// Contracts of the C runtime's select, _ioctl and seconds sleep: what the
// library's select polling and its sleep fallback rely on.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "host_signal_tools.h"

namespace {

// The cast copies nothing, so the bits set with the host's FD_SET are the ones crt::select reads,
// and what it leaves there can be tested with FD_ISSET. The tests depend on both types giving a
// handle the same bit.
crt::handle_set* as_crt(fd_set* set) { return reinterpret_cast<crt::handle_set*>(set); }

// Owns both ends of a pipe and closes them at the end of the scope. Pass it by reference, since a
// copy would close the same two numbers again.
struct pipe_pair {
  int read_end = -1;
  int write_end = -1;
  pipe_pair() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~pipe_pair() {
    close(read_end);
    close(write_end);
  }
  void put(const char* text) const {
    EXPECT_EQ(write(write_end, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  }
};

// With both parts zero the interval makes crt::select a poll that returns at once.
const crt::time_interval no_wait{0, 0};

TEST(CrtSelect, ALimitPastTheSetsIsRefusedWithoutTouchingThem) {
  // One value lies below the range, one just past it and one far past it.
  for (int handle_count : {-1, FD_SETSIZE + 1, 1 << 20}) {
    fd_set sets[3];
    // The pattern has set and clear bits in every byte, so a stray clearing as well as a stray
    // setting would show in the comparison.
    std::memset(sets, 0xA5, sizeof sets);
    fd_set untouched[3];
    std::memcpy(untouched, sets, sizeof sets);
    *crt::errno_location() = 0;
    EXPECT_EQ(
        crt::select(handle_count, as_crt(&sets[0]), as_crt(&sets[1]), as_crt(&sets[2]), &no_wait),
        -1)
        << handle_count;
    EXPECT_EQ(*crt::errno_location(), crt::err::inval) << handle_count;
    EXPECT_EQ(std::memcmp(sets, untouched, sizeof sets), 0) << handle_count;
  }
}

TEST(CrtSelect, LeavesOnlyTheReadyHandlesAndCountsThem) {
  pipe_pair idle;
  pipe_pair ready;
  ready.put("x");
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(idle.read_end, &readable);
  FD_SET(ready.read_end, &readable);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(idle.write_end, &writable);
  // The limit is the highest handle in either set plus one. The write end of the ready pipe is in
  // no set and so is left out.
  const int count = std::max({idle.read_end, idle.write_end, ready.read_end}) + 1;

  // The answer counts across both sets: one readable handle, and one writable because an empty
  // pipe has room.
  EXPECT_EQ(crt::select(count, as_crt(&readable), as_crt(&writable), nullptr, &no_wait), 2);
  EXPECT_TRUE(FD_ISSET(ready.read_end, &readable));
  EXPECT_FALSE(FD_ISSET(idle.read_end, &readable));
  EXPECT_TRUE(FD_ISSET(idle.write_end, &writable));

  // Nothing ready: 0, and the set is left empty.
  FD_ZERO(&readable);
  // The call above removed this handle from the set, so it has to be put back.
  FD_SET(idle.read_end, &readable);
  EXPECT_EQ(crt::select(count, as_crt(&readable), nullptr, nullptr, &no_wait), 0);
  EXPECT_FALSE(FD_ISSET(idle.read_end, &readable));
}

TEST(CrtSelect, WaitsUpToItsTimeOutAndEndsWhenAHandleBecomesReady) {
  pipe_pair channel;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    channel.put("x");
  });
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(channel.read_end, &readable);
  // The byte comes after about 50 ms, far inside the ten seconds, so an answer of 1 means
  // readiness ended the wait; a time-out would give 0.
  const crt::time_interval generous{10, 0};
  EXPECT_EQ(crt::select(channel.read_end + 1, as_crt(&readable), nullptr, nullptr, &generous), 1);
  EXPECT_TRUE(FD_ISSET(channel.read_end, &readable));
  writer.join();
}

TEST(CrtSelect, AClosedHandleFailsWithEbadf) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  close(ends[1]);
  fd_set readable;
  FD_ZERO(&readable);
  // FD_SET only sets a bit, so it accepts the number of a handle that is already closed.
  FD_SET(ends[0], &readable);
  *crt::errno_location() = 0;
  EXPECT_EQ(crt::select(ends[0] + 1, as_crt(&readable), nullptr, nullptr, &no_wait), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::badf);
}

TEST(CrtIoctl, CountsTheBytesWaitingAndRefusesWhatItCannotAnswer) {
  pipe_pair channel;
  int waiting = -1;
  ASSERT_EQ(crt::ioctl(channel.read_end, crt::ioctl_request::bytes_waiting, &waiting), 0);
  EXPECT_EQ(waiting, 0);
  channel.put("hello");
  ASSERT_EQ(crt::ioctl(channel.read_end, crt::ioctl_request::bytes_waiting, &waiting), 0);
  EXPECT_EQ(waiting, 5);

  *crt::errno_location() = 0;
  EXPECT_EQ(crt::ioctl(channel.read_end, 99, &waiting), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::inval);
  // Closing a duplicate yields a number that is no longer open while the pipe itself stays usable.
  // The error number still holds inval from the call before, so badf must be newly stored.
  const int closed = dup(channel.read_end);
  close(closed);
  EXPECT_EQ(crt::ioctl(closed, crt::ioctl_request::bytes_waiting, &waiting), -1);
  EXPECT_EQ(*crt::errno_location(), crt::err::badf);
}

void ignore_signal(int) {}

TEST(CrtSleep, SleepsTheWholeTimeThoughASignalComes) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // caught, without SA_RESTART
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  EXPECT_EQ(crt::sleep(0), 0u);
  const pthread_t sleeper = pthread_self();
  // The signal is aimed at the sleeping thread itself, about 100 ms into its one-second sleep. The
  // 0 expected from that sleep means that no seconds were left over.
  std::thread sender([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(sleeper, SIGUSR1);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(crt::sleep(1), 0u);
  // The contract's lower bound, not a speed: a sleep cut short ends early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  sender.join();
}

}  // namespace
