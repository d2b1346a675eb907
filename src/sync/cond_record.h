// Condition and condition-attribute records: what tests and debuggers may
// look at, without the library's internal calls.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

// One post-one event semaphore and the count of threads inside a wait on
// it.  The waiters raise and lower the count themselves, sometimes without
// the mutex, while broadcasters read it: every change is one atomic
// read-modify-write.  destroy takes the event out while others may read it.
struct cond_record {
  std::uint32_t type;
  std::atomic<std::uint32_t> event;
  std::atomic<std::int32_t> waiters;
};

struct condattr_record {
  std::uint32_t type;
};
