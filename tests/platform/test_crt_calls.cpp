// Contracts of the C runtime's plain calls that the library leans on.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <platform/faults.h>

namespace {

TEST(CrtHeap, AllocationFaultAnswersNullThenAllocatesAgain) {
  // The count of 2 covers the two mallocs expected to answer null; the third finds the fault used
  // up and allocates.
  platform::faults::fail_next(platform::faults::fault::allocation, 2);
  *crt::errno_location() = 0;
  EXPECT_EQ(crt::malloc(16), nullptr);
  EXPECT_EQ(*crt::errno_location(), crt::err::nomem);
  EXPECT_EQ(crt::malloc(16), nullptr);
  void* block = crt::malloc(16);
  ASSERT_NE(block, nullptr);
  crt::memset(block, 0x5A, 16);
  EXPECT_EQ(static_cast<unsigned char*>(block)[15], 0x5A);
  crt::free(block);
  crt::free(nullptr);
}

TEST(CrtErrno, SetErrnoIsTheErrnoTheApplicationReads) {
  crt::set_errno(60);
  EXPECT_EQ(errno, 60);
  // Comparing addresses shows it is the same object, not a copy that happens to hold 60.
  EXPECT_EQ(crt::errno_location(), &errno);
  int other_thread_errno = 0;
  // errno belongs to each thread, so the 4 set here must leave the 60 outside alone. The join
  // comes before the result is read, so a plain int is enough.
  std::thread([&] {
    crt::set_errno(4);
    other_thread_errno = *crt::errno_location();
  }).join();
  EXPECT_EQ(other_thread_errno, 4);
  EXPECT_EQ(errno, 60);
}

TEST(CrtStderr, WritesTheFormattedTextAsIs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        crt::fprintf_stderr("Fatal error '%s' at line ? in file %s\n", "boom", "uthread_exit");
        crt::exit_process(1);
      },
      testing::ExitedWithCode(1), "^Fatal error 'boom' at line \\? in file uthread_exit\n$");
}

TEST(CrtClock, TimeAndTimeOfDayAgree) {
  std::int64_t seconds = 0;
  // Starts out of range, so a call that never writes it fails the check against 0 below.
  std::int32_t microseconds = -1;
  const std::int64_t before = crt::time();
  crt::gettimeofday(&seconds, &microseconds);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, crt::time());
  EXPECT_GE(microseconds, 0);
  EXPECT_LT(microseconds, 1000000);
}

}  // namespace
