// A thread that ends the process by a signal marks itself ended before it
// writes its report.  A join of that thread must not take the mark for the
// thread's end: the joiner would run on while the process is ending.  The
// test holds the ending thread inside its report (standard error is a full
// pipe) so that the join starts exactly in that window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <tarnwell.h>

#include "child_capture.h"
#include "core/thread_record.h"
#include "test_kill_support.h"

namespace {

using kill_test::start_thread;
using kill_test::wait_until;

constexpr int NO_TERMINATION_SEEN = 98;

// A pipe filled to capacity: the next write to it blocks until `drain`
// takes the filling out again.
struct full_pipe {
  int read_end = -1;
  int write_end = -1;
  std::size_t filled = 0;

  bool fill() {
    int ends[2];
    if (pipe(ends) != 0) return false;
    read_end = ends[0];
    write_end = ends[1];
    const int flags = fcntl(write_end, F_GETFL);
    fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    const char block[4096] = {};
    for (;;) {
      const ssize_t put = write(write_end, block, sizeof block);
      if (put > 0) {
        filled += static_cast<std::size_t>(put);
      } else if (errno == EAGAIN) {
        break;
      } else {
        return false;
      }
    }
    fcntl(write_end, F_SETFL, flags);
    return true;
  }

  void drain() const {
    char block[4096];
    for (std::size_t left = filled; left > 0;) {
      const ssize_t got = read(read_end, block, std::min(left, sizeof block));
      if (got <= 0) return;
      left -= static_cast<std::size_t>(got);
    }
  }
};

void say(int fd, const char* text) {
  const std::string line(text);
  if (write(fd, line.data(), line.size()) < 0) return;
}

TEST(JoinDuringTermination, JoinerOfTheEndingThreadStaysInItsWaitUntilTheProcessEnds) {
  const test_support::child_outcome outcome = test_support::run_in_child([] {
    // Thread 1 reports to the parent; the library's standard error is the
    // full pipe, so the ending thread stops inside its report.
    const int to_parent = dup(STDERR_FILENO);
    full_pipe report_pipe;
    if (to_parent < 0 || !report_pipe.fill()) {
      say(STDERR_FILENO, "no pipe\n");
      return;
    }
    dup2(report_pipe.write_end, STDERR_FILENO);

    pthread_t initial = pthread_self();
    pthread_t ending = start_thread([] { raise(SIGTERM); });
    if (!wait_until([&] { return ending->state.load() == tarnwell::THREAD_DEAD; })) {
      _exit(NO_TERMINATION_SEEN);
    }
    // Not a library thread: it lets the report through once thread 1 waits
    // in its join (or after the bound, so that nothing hangs).
    std::thread([&] {
      wait_until([&] { return initial->state.load() == tarnwell::THREAD_JOIN_WAIT; });
      report_pipe.drain();
    }).detach();
    const int joined = pthread_join(ending, nullptr);
    say(to_parent, joined == 0 ? "pthread_join returned\n" : "pthread_join failed\n");
  });

  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.standard_error, "");
}

}  // namespace
