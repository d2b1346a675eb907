// Contracts of the C runtime's plain calls that the library leans on.
#include "platform_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <platform/faults.h>

namespace {

TEST(CrtHeap, AllocationFaultAnswersNullThenAllocatesAgain) {
  // The count covers the next two allocations: both answer null, and the third gets a block again.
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
  // Equal addresses mean that the runtime and the application share one variable, so neither needs
  // to copy a number to the other.
  EXPECT_EQ(crt::errno_location(), &errno);
  int other_thread_errno = 0;
  // The other thread stores 4 in its own errno, and the 60 of this thread must survive. Joining
  // before the result is read keeps the two threads from racing on it.
  std::thread([&] {
    crt::set_errno(4);
    other_thread_errno = *crt::errno_location();
  }).join();
  EXPECT_EQ(other_thread_errno, 4);
  EXPECT_EQ(errno, 60);
}

TEST(CrtStderr, WritesTheFormattedTextAsIs) {
  // This style starts the test program afresh for the child, so the child does not depend on
  // threads that a plain fork would leave behind.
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
  std::int32_t microseconds = -1;
  // The reading is held between two calls of the other clock, because the second may turn over
  // between them and plain equality would then fail.
  const std::int64_t before = crt::time();
  crt::gettimeofday(&seconds, &microseconds);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, crt::time());
  EXPECT_GE(microseconds, 0);
  EXPECT_LT(microseconds, 1000000);
}

TEST(CrtSignalSets, BitsOfTheOneWordSetAndTheNumbersThatAreRefused) {
  std::uint32_t set = 0xDEADBEEF;
  ASSERT_EQ(crt::sigfillset(&set), 0);
  // Number n is bit n - 1, so 28 numbers fill the low 28 bits and the top four stay clear.
  EXPECT_EQ(set, 0x0FFFFFFFu) << "numbers 1 to 28";
  ASSERT_EQ(crt::sigemptyset(&set), 0);
  ASSERT_EQ(crt::sigaddset(&set, crt::sig::usr1), 0);
  ASSERT_EQ(crt::sigaddset(&set, 1), 0);
  ASSERT_EQ(crt::sigaddset(&set, 28), 0);
  // 28 gives 0x08000000, usr1 gives 0x8000 and 1 gives 0x1.
  EXPECT_EQ(set, 0x08008001u);
  EXPECT_EQ(crt::sigismember(&set, crt::sig::usr1), 1);
  ASSERT_EQ(crt::sigdelset(&set, crt::sig::usr1), 0);
  EXPECT_EQ(crt::sigismember(&set, crt::sig::usr1), 0);
  // These are the neighbours of the range 1 to 28, a negative number, and 32, which would still
  // fit a 32-bit word.
  for (int sig : {0, 29, -1, 32}) {
    SCOPED_TRACE(sig);
    errno = 0;
    EXPECT_EQ(crt::sigaddset(&set, sig), -1);
    EXPECT_EQ(errno, crt::err::inval);
    EXPECT_EQ(crt::sigdelset(&set, sig), -1);
    EXPECT_EQ(crt::sigismember(&set, sig), -1);
  }
  EXPECT_EQ(set, 0x08000001u) << "a refused call changes nothing";
  EXPECT_EQ(crt::sigemptyset(nullptr), -1);
  EXPECT_EQ(crt::sigfillset(nullptr), -1);
}

// The C runtime's numbers read its own texts; any other number can only be
// a host errno and reads the host's text.
TEST(CrtErrorTexts, CrtNumbersHaveTheirOwnTextsOthersTheHosts) {
  EXPECT_STREQ(crt::strerror(crt::err::timedout), "Connection timed out");
  EXPECT_STREQ(crt::strerror(crt::err::deadlk), "Resource deadlock avoided");
  EXPECT_STREQ(crt::strerror(crt::err::nolck), "No locks available");
  EXPECT_STREQ(crt::strerror(crt::err::nosys), "Function not implemented");
  // Socket numbers that mean something else to the host.
  EXPECT_STREQ(crt::strerror(crt::err::connrefused), "Connection refused");
  EXPECT_STREQ(crt::strerror(crt::err::connreset), "Connection reset by peer");
  EXPECT_STREQ(crt::strerror(crt::err::inprogress), "Operation now in progress");
  EXPECT_STREQ(crt::strerror(crt::err::addrinuse), "Address already in use");
  EXPECT_STREQ(crt::strerror(crt::err::notsock), "Socket operation on non-socket");
  // The expected text is asked of the host, since its wording is the host's own.
  EXPECT_STREQ(crt::strerror(EEXIST), ::strerror(EEXIST));
  EXPECT_EQ(std::string(crt::strerror(9999)), "Unknown error 9999");
}

}  // namespace
