// Small helpers shared by the platform's contract tests.
#pragma once

#include <platform/crt.h>
#include <platform/os2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"

namespace platform_test {

// Every wait in these tests is bounded, so a broken platform fails a test
// instead of hanging it.
constexpr auto patience = test_support::WAIT_LIMIT;
using test_support::eventually;

// Starts routine(argument) through the C runtime's thread-creation call.
inline os2::TID start(crt::thread_routine routine, void* argument = nullptr) {
  constexpr unsigned stack_size = 65536;
  return static_cast<os2::TID>(crt::begin_thread(routine, nullptr, stack_size, argument));
}

// Waits for the thread's end, bounded: DosWaitThread itself would wait for
// ever, so it is asked only once the thread is gone or a timed poll says so.
inline bool ended_in_time(os2::TID tid) {
  return eventually([tid] {
    os2::TID id = tid;
    return os2::DosWaitThread(&id, os2::DCWW_NOWAIT) == os2::NO_ERROR;
  });
}

// A thread that counts as fast as it can until told to stop; the count shows
// whether it runs.
struct counter {
  std::atomic<unsigned long> count{0};
  std::atomic<bool> stop{false};

  static void run(void* self) {
    auto* me = static_cast<counter*>(self);
    while (!me->stop.load(std::memory_order_relaxed))
      me->count.fetch_add(1, std::memory_order_relaxed);
  }
  // True when the count moves within the patience.
  bool advancing() {
    const unsigned long before = count.load();
    return eventually([&] { return count.load() != before; });
  }
  // True when the count stands still over a stretch that a running counter
  // would certainly move in.
  bool standing_still() {
    const unsigned long before = count.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return count.load() == before;
  }
};

}  // namespace platform_test
