// Threads of the library for tests: made with pthread_create from any
// callable, waited for with a bound, and joined only once they have ended,
// so that a lost wake-up fails a test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include <tarnwell.h>

#include "core/thread_record.h"
#include "eventually.h"

namespace test_support {

// Tests watch thread states that some threads pass through quickly, so
// they look more often than the default.
template <typename Predicate>
bool wait_until(Predicate predicate) {
  return eventually(predicate, WAIT_LIMIT, QUICK_POLL);
}

inline bool wait_for_state(pthread_t thread, std::uint32_t state) {
  return wait_until([&] { return thread->state.load() == state; });
}

// A thread made with pthread_create that runs `body`.
inline pthread_t start_thread(std::function<void()> body) {
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread = nullptr;
  const int result = pthread_create(
      &thread, nullptr,
      [](void* argument) -> void* {
        auto* function = static_cast<std::function<void()>*>(argument);
        (*function)();
        delete function;
        return nullptr;
      },
      owned);
  EXPECT_EQ(result, 0);
  return thread;
}

// Joins only a thread that has ended.
inline void join(pthread_t thread) {
  if (!wait_for_state(thread, tarnwell::THREAD_DEAD)) {
    ADD_FAILURE() << "the thread did not end; its state is " << thread->state.load();
    return;
  }
  EXPECT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace test_support
