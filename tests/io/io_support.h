// Helpers of the select and sleep tests: threads made with pthread_create
// from any callable, bounded waits for a thread's state, handlers that
// record where they ran, and socket pairs made with the host's calls.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"
#include "library_threads.h"

namespace io_test {

using test_support::join;
using test_support::start_thread;
using test_support::wait_for_state;
using test_support::wait_until;

// How often a handler ran, and on which thread last.
struct handler_log {
  std::atomic<int> runs{0};
  std::atomic<pthread_t> thread{nullptr};
};
inline handler_log usr1_log;

inline void record_usr1(int) {
  usr1_log.thread.store(pthread_self());
  usr1_log.runs.fetch_add(1);
}

inline void catch_usr1(tw_signal_handler handler = record_usr1) {
  const signal_action action{handler, 0, 0};
  ASSERT_EQ(_sigaction(SIGUSR1, &action, nullptr), 0);
}

// A connected pair of host sockets; one end is watched, the other writes.
struct socket_pair {
  int watched = -1;
  int writer = -1;
  socket_pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    watched = ends[0];
    writer = ends[1];
    // Drained without blocking, and without the library's own calls (the
    // host's, in parentheses past the spellings of tarnwell.h).
    fcntl(watched, F_SETFL, O_NONBLOCK);
  }
  ~socket_pair() {
    close(watched);
    close(writer);
  }
  socket_pair(const socket_pair&) = delete;
  socket_pair& operator=(const socket_pair&) = delete;
  void make_readable() const { EXPECT_EQ((::write)(writer, "x", 1), 1); }
  void drain() const {
    char buffer[64];
    while ((::read)(watched, buffer, sizeof buffer) > 0) {
    }
  }
};

inline timeval after_ms(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

}  // namespace io_test
