// Access violations in threads made by pthread_create: the thread's own
// SIGSEGV action is taken, and the process ends unless the action never
// returns.  The paths that end the process run in a child.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include <tarnwell.h>

#include "child_capture.h"
#include "core/thread_record.h"

namespace {

// Through a volatile pointer, so that the compiler emits a real store and
// not a trap instruction of its own.  The sanitizer build would report the
// store itself and stop before it is made.
__attribute__((noinline, no_sanitize("null"))) void touch_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

void say(const char* text) {
  const std::string line(text);
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

std::atomic<int> handler_runs{0};

void returning_handler(int sig) {
  handler_runs.fetch_add(1);
  if (sig == SIGSEGV) say("handler ran\n");
}

void exiting_handler(int sig) {
  handler_runs.fetch_add(1);
  pthread_exit(reinterpret_cast<void*>(static_cast<std::intptr_t>(sig)));
}

// The faulting thread installs its own action first: actions belong to
// the thread, and a new thread starts with every action at its default.
struct fault_plan {
  tw_signal_handler handler;
  bool block_first;
};

void* fault_with(void* argument) {
  const auto* plan = static_cast<const fault_plan*>(argument);
  if (plan->handler != nullptr) {
    const struct signal_action action { plan->handler, 0, 0 };
    _sigaction(SIGSEGV, &action, nullptr);
  }
  if (plan->block_first) {
    const sigset_t segv = 1u << (SIGSEGV - 1);
    pthread_sigmask(SIG_BLOCK, &segv, nullptr);
  }
  touch_null();
  return nullptr;
}

// Runs the plan in a new thread of a child process whose only other thread
// is thread 1, so the faulting thread is thread 2.
test_support::child_outcome fault_in_child(const fault_plan& plan) {
  return test_support::run_in_child([&] {
    pthread_t thread = nullptr;
    if (pthread_create(&thread, nullptr, fault_with, const_cast<fault_plan*>(&plan)) != 0) {
      say("pthread_create failed\n");
      return;
    }
    if (pthread_join(thread, nullptr) != 0) say("pthread_join failed\n");
    say("faulting thread ended\n");
  });
}

const char* const SEGV_REPORT = "\nProcess terminated by SIGSEGV in thread 2\n";

struct ending_case {
  const char* name;
  fault_plan plan;
  std::string expected_error;
};

class AccessViolationEnds : public ::testing::TestWithParam<ending_case> {};

// Whether the action is the default, ignoring or a handler that returns,
// the faulting code cannot go on: the process ends with the report.
TEST_P(AccessViolationEnds, ProcessEndsWithSegvReportAndCodeThree) {
  const test_support::child_outcome outcome = fault_in_child(GetParam().plan);
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.standard_error, GetParam().expected_error);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AccessViolationEnds,
    ::testing::Values(ending_case{"Default", {nullptr, false}, SEGV_REPORT},
                      ending_case{
                          "Ignored", {reinterpret_cast<tw_signal_handler>(1), false}, SEGV_REPORT},
                      ending_case{"ReturningHandler",
                                  {returning_handler, false},
                                  std::string("handler ran\n") + SEGV_REPORT},
                      ending_case{"ReturningHandlerWhileBlocked",
                                  {returning_handler, true},
                                  std::string("handler ran\n") + SEGV_REPORT}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A handler that ends the thread is the way to survive: only that thread
// ends, with the handler's exit value, and the process goes on.
TEST(AccessViolation, HandlerThatEndsTheThreadEndsOnlyThatThread) {
  fault_plan plan{exiting_handler, false};
  pthread_t thread = nullptr;
  ASSERT_EQ(pthread_create(&thread, nullptr, fault_with, &plan), 0);
  void* value = nullptr;
  ASSERT_EQ(pthread_join(thread, &value), 0);
  EXPECT_EQ(value, reinterpret_cast<void*>(static_cast<std::intptr_t>(SIGSEGV)));
  EXPECT_EQ(handler_runs.load(), 1);
  // The process and its other threads carry on.
  ASSERT_EQ(pthread_create(
                &thread, nullptr, [](void* a) -> void* { return a; }, &plan),
            0);
  ASSERT_EQ(pthread_join(thread, &value), 0);
  EXPECT_EQ(value, &plan);
}

}  // namespace
