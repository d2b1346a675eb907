// A thread that recurses without end runs off its stack: the guard below
// the stack turns that into an access violation, and the process ends with
// the same report and code as any other one with the default action, and a
// line that says the stack overflowed, how large it was and how to get a
// larger one.  (An access violation elsewhere keeps the plain report:
// test_access_violation.cpp.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include <tarnwell.h>

#include "child_capture.h"

namespace {

void say(const char* text) {
  const std::string line(text);
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

// Never set: the compiler cannot prove that the recursion has no end.
volatile std::uint32_t depth_limit = 0;

// The frame is large and used after the call, so that the compiler can
// neither turn the recursion into a loop nor drop it.
__attribute__((noinline)) std::uint32_t recurse(std::uint32_t depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth == depth_limit && depth != 0) return depth;
  return recurse(depth + 1) + static_cast<std::uint32_t>(frame[0]);
}

void* overflow(void*) {
  if (recurse(0) != 0) say("recursion returned\n");
  return nullptr;
}

struct stack_case {
  const char* name;
  std::uint32_t stack_size;  // 0: the attribute's default
  const char* size_named;    // as the report names it
};

class StackOverflowEnds : public ::testing::TestWithParam<stack_case> {};

TEST_P(StackOverflowEnds, WithSegvReportAndCodeThree) {
  const std::uint32_t size = GetParam().stack_size;
  const test_support::child_outcome outcome = test_support::run_in_child([size] {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (size != 0) pthread_attr_setstacksize(&attributes, size);
    pthread_t thread = nullptr;
    if (pthread_create(&thread, &attributes, overflow, nullptr) != 0) {
      say("pthread_create failed\n");
      return;
    }
    pthread_attr_destroy(&attributes);
    if (pthread_join(thread, nullptr) != 0) say("pthread_join failed\n");
    say("overflowing thread ended\n");
  });
  ASSERT_FALSE(outcome.timed_out);
  ASSERT_TRUE(outcome.exited) << outcome.standard_error;
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.standard_error,
            std::string("\nProcess terminated by SIGSEGV in thread 2\n"
                        "Thread 2 overflowed its stack of ") +
                GetParam().size_named +
                " bytes: give it a larger one with pthread_attr_setstacksize before "
                "pthread_create\n");
}

INSTANTIATE_TEST_SUITE_P(Stacks, StackOverflowEnds,
                         ::testing::Values(stack_case{"DefaultStack", 0, "65536"},
                                           stack_case{"ExplicitStack", 128 * 1024, "131072"},
                                           stack_case{"SmallStack", 16 * 1024, "16384"}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
