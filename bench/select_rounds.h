// The select workloads: a selector thread waits in select for a byte on one
// socket and acknowledges it on another; a writer sends the byte and waits
// for the acknowledgement.  Both builds use the host's socket calls; only
// select is the library's under test.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "bench_threads.h"

inline int select_data[2];
inline int select_ack[2];

inline void select_setup() {
  socketpair(AF_UNIX, SOCK_STREAM, 0, select_data);
  socketpair(AF_UNIX, SOCK_STREAM, 0, select_ack);
}

inline void select_teardown() {
  for (int handle : {select_data[0], select_data[1], select_ack[0], select_ack[1]}) close(handle);
}

inline void select_waiter(std::uint64_t rounds) {
  char byte = 0;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(select_data[0], &readable);
    if (select(select_data[0] + 1, &readable, nullptr, nullptr, nullptr) != 1) std::abort();
    if (read(select_data[0], &byte, 1) != 1 || write(select_ack[0], &byte, 1) != 1) std::abort();
  }
}

inline void select_writer(std::uint64_t rounds, int pause_us) {
  char byte = 'x';
  for (std::uint64_t i = 0; i < rounds; ++i) {
    if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    if (write(select_data[1], &byte, 1) != 1 || read(select_ack[1], &byte, 1) != 1) std::abort();
  }
}

inline std::uint64_t select_rounds(std::uint64_t iterations, int pause_us) {
  bench_on_threads(2, [iterations, pause_us](int index) {
    if (index == 0) {
      select_waiter(iterations);
    } else {
      select_writer(iterations, pause_us);
    }
  });
  return iterations;
}
