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
#include <random>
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

// The writer's pause before each byte.  TARNWELL's select has a polling
// thread that looks about once a millisecond, and how long a byte waits to
// be seen depends on where in that period it arrives.  A fixed pause puts
// every byte at the same point of the period (a pause of 2 ms, just before
// a look, which made the wake-up look nearly free), so the pause is drawn
// at random, uniformly over two milliseconds: bytes then arrive at every
// point of the period alike, as a program's data does.  The generator's
// seed is fixed, so that both programs, and every round, sleep the same
// pauses.
struct select_pause {
  int shortest_us = 0;
  int longest_us = 0;
};
constexpr select_pause NO_PAUSE{};
constexpr select_pause RANDOM_PAUSE{200, 2200};
constexpr std::uint32_t PAUSE_SEED = 2027;

// Sleeps the next pause of the sequence, if the workload pauses at all.
class select_pauses {
 public:
  explicit select_pauses(select_pause pause)
      : random_(PAUSE_SEED), pause_us_(pause.shortest_us, pause.longest_us) {}
  void sleep() {
    if (pause_us_.b() == 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us_(random_)));
  }

 private:
  std::minstd_rand random_;
  std::uniform_int_distribution<int> pause_us_;
};

// What a workload may add to a round: a look at the clock by the writer
// just before its byte goes out, and by the waiter as soon as select has
// returned.
struct select_round_hooks {
  void (*before_write)() = [] {};
  void (*after_select)() = [] {};
};

inline void select_waiter(std::uint64_t rounds, select_round_hooks hooks) {
  char byte = 0;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(select_data[0], &readable);
    if (select(select_data[0] + 1, &readable, nullptr, nullptr, nullptr) != 1) std::abort();
    hooks.after_select();
    if (read(select_data[0], &byte, 1) != 1 || write(select_ack[0], &byte, 1) != 1) std::abort();
  }
}

inline void select_writer(std::uint64_t rounds, select_pause pause, select_round_hooks hooks) {
  select_pauses pauses(pause);
  char byte = 'x';
  for (std::uint64_t i = 0; i < rounds; ++i) {
    pauses.sleep();
    hooks.before_write();
    if (write(select_data[1], &byte, 1) != 1 || read(select_ack[1], &byte, 1) != 1) std::abort();
  }
}

inline std::uint64_t select_rounds(std::uint64_t iterations, select_pause pause,
                                   select_round_hooks hooks = {}) {
  bench_on_threads(2, [iterations, pause, hooks](int index) {
    if (index == 0) {
      select_waiter(iterations, hooks);
    } else {
      select_writer(iterations, pause, hooks);
    }
  });
  return iterations;
}
