// The two error numbers an application meets most through the library's own
// calls: a blocking connect that succeeds, and a write to a pipe whose
// reader is gone while the thread ignores SIGPIPE.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <tarnwell.h>

#include "loopback.h"

namespace {

// No call of the C runtime ever stores this number.
constexpr int SENTINEL = 4242;

TEST(LibraryErrorNumbers, BlockingConnectThatSucceedsLeavesErrnoAsItWas) {
  loopback::loopback_listener listener;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  errno = SENTINEL;
  EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&listener.address),
                    sizeof listener.address),
            0);
  EXPECT_EQ(errno, SENTINEL);
  close(client);
}

TEST(LibraryErrorNumbers, WriteToAPipeWithoutReaderIsEpipe) {
  ASSERT_NE(signal(SIGPIPE, SIG_IGN), SIG_ERR);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  errno = SENTINEL;
  EXPECT_EQ(_write(ends[1], "w", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
}

}  // namespace
