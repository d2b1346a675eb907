// Bounded waits: every test that waits for another thread polls through
// here, so that a lost wake-up or a thread that never gets there fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Long enough that a loaded machine never trips it in a passing test.
constexpr std::chrono::steady_clock::duration WAIT_LIMIT = std::chrono::seconds(10);
// How often a condition is looked at by default.
constexpr std::chrono::steady_clock::duration POLL_INTERVAL = std::chrono::milliseconds(1);
// For tests that wait many times in a row, where a millisecond a round
// would add up.
constexpr std::chrono::steady_clock::duration QUICK_POLL = std::chrono::microseconds(200);

// Polls until the condition holds or `limit` has gone by; false when it did
// not come true.
template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = WAIT_LIMIT,
                std::chrono::steady_clock::duration poll = POLL_INTERVAL) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace test_support
