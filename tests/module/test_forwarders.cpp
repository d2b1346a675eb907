// Calls made through the library's forwarders behave as the platform's C
// runtime does: its heap (and its faults), its errno, its thread ids, its
// clock, and the host resolver behind the enumeration calls.
#include <platform/crt.h>
#include <platform/faults.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

template <class Function>
Function* forwarder(const char* name) {
  static void* const lib = dlopen(TARNWELL_LIBRARY, RTLD_NOW);
  void* entry = dlvsym(lib, name, "TARNWELL_1");
  EXPECT_NE(entry, nullptr) << name;
  return reinterpret_cast<Function*>(entry);
}

TEST(Forwarders, HeapIsTheCRuntimesAndFailsWithIt) {
  auto* fwd_malloc = forwarder<void*(std::size_t)>("malloc");
  auto* fwd_free = forwarder<void(void*)>("free");
  void* block = fwd_malloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5a, 64);
  fwd_free(block);

  platform::faults::fail_next(platform::faults::fault::allocation, 1);
  EXPECT_EQ(fwd_malloc(64), nullptr);
  EXPECT_EQ(*crt::errno_location(), crt::err::nomem);
  EXPECT_NE(block = fwd_malloc(64), nullptr);
  fwd_free(block);
}

TEST(Forwarders, TextCallsGiveTheCRuntimesResults) {
  char buffer[32];
  EXPECT_EQ(forwarder<int(char*, std::size_t, const char*, ...)>("snprintf")(buffer, sizeof buffer,
                                                                             "%d-%s", 42, "x"),
            4);
  EXPECT_STREQ(buffer, "42-x");
  EXPECT_EQ(forwarder<std::size_t(const char*)>("strlen")(buffer), 4u);
  char* end = nullptr;
  EXPECT_EQ(forwarder<long(const char*, char**, int)>("strtol")("0x1f!", &end, 16), 31);
  EXPECT_STREQ(end, "!");
}

TEST(Forwarders, ErrnoAndThreadIdsAreTheCallersOwn) {
  forwarder<void(int)>("_setsyserrno")(crt::err::nametoolong);
  EXPECT_EQ(*crt::errno_location(), crt::err::nametoolong);
  EXPECT_EQ(forwarder<int*()>("_errno")(), crt::errno_location());
  EXPECT_EQ(forwarder<int()>("_gettid")(), crt::gettid());
  EXPECT_EQ(forwarder<unsigned*()>("__threadid")(), crt::threadid());
  EXPECT_EQ(forwarder<int()>("_getpid")(), crt::getpid());
}

TEST(Forwarders, ClockIsTheCRuntimes) {
  const std::int64_t before = crt::time();
  std::time_t stored = 0;
  const std::time_t answered = forwarder<std::time_t(std::time_t*)>("time")(&stored);
  EXPECT_EQ(stored, answered);
  EXPECT_GE(answered, before);
  timeval now{};
  EXPECT_EQ(forwarder<int(timeval*, void*)>("_gettimeofday")(&now, nullptr), 0);
  EXPECT_GE(now.tv_sec, answered);
  EXPECT_LT(now.tv_usec, 1000000);
}

// The enumeration walks the host's own databases, so the forwarded calls
// must give what the host's calls give.
TEST(Forwarders, ResolverEnumerationsReachTheHostResolver) {
  ::sethostent(0);
  const hostent* host_first = ::gethostent();
  const std::string expected = host_first != nullptr ? host_first->h_name : "";
  ::endhostent();

  forwarder<void(int)>("sethostent")(0);
  const hostent* first = forwarder<hostent*()>("gethostent")();
  EXPECT_EQ(first != nullptr ? std::string(first->h_name) : "", expected);
  forwarder<void()>("endhostent")();

  EXPECT_EQ(forwarder<int()>("res_init")(), 0);
}

}  // namespace
