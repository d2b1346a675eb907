// pthread_buildmark copies the 20-character mark and its NUL, no byte more,
// and answers the caller's buffer; it adopts no thread.
#include <platform/crt.h>

#include <gtest/gtest.h>

#include <cstring>

#include <tarnwell.h>

namespace {

constexpr unsigned char UNTOUCHED = 0xA5;

TEST(BuildMark, CopiesTwentyOneBytesAndAnswersTheBuffer) {
  char buffer[32];
  std::memset(buffer, UNTOUCHED, sizeof buffer);
  EXPECT_EQ(pthread_buildmark(buffer), buffer);
  EXPECT_EQ(std::memcmp(buffer, "Jul  7 2000 02:08:06", 20), 0);
  EXPECT_EQ(buffer[20], '\0');
  for (std::size_t i = 21; i < sizeof buffer; ++i)
    EXPECT_EQ(static_cast<unsigned char>(buffer[i]), UNTOUCHED) << "byte " << i;
}

TEST(BuildMark, AdoptsNoThread) {
  if (*crt::thread_pointer_slot() != nullptr)
    GTEST_SKIP() << "thread 1 is adopted already: run this case in a process of its own";
  char buffer[21];
  pthread_buildmark(buffer);
  EXPECT_EQ(*crt::thread_pointer_slot(), nullptr);
}

}  // namespace
